// A later start's arguments delivered to the running application's open handler: one thread,
// attached to the JVM as a daemon, calls the handler for each message in the order they came,
// once main has returned (or has run for a while); the caller learns whether the handler
// returned normally, threw, or whether the application was ending and took nothing.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "jvmhost.h"

namespace {

using Clock = std::chrono::steady_clock;

// A main that never returns (its own event loop) gets the held messages after this long.
constexpr int kHoldMilliseconds = 10000;

struct HandlerCall {
  std::string className, method, workingDirectory;
  std::vector<std::string> arguments;
  bool started = false, done = false, abandoned = false;
  ChannelAnswer answer;
};

// Never destroyed: the process may end (System.exit) while threads still wait on them.
std::mutex& gLock = *new std::mutex;
std::condition_variable& gChanged = *new std::condition_variable;
std::deque<std::shared_ptr<HandlerCall>>& gCalls = *new std::deque<std::shared_ptr<HandlerCall>>;
JavaVM* gJvm = nullptr;  // while the application runs
bool gDelivering = false;
bool gMainEnded = false;
Clock::time_point gMainStarted;

// True once the application has begun to end: its shutdown hooks run, or have run. The thread
// that runs them holds the Shutdown class's monitor all along, so while they run this waits,
// and the process ends meanwhile: the later start then finds no answer and runs itself.
bool ApplicationEnding(JNIEnv* env) {
  jclass shutdown = env->FindClass("java/lang/Shutdown");
  jfieldID running = shutdown != nullptr ? env->GetStaticFieldID(shutdown, "currentRunningHook", "I") : nullptr;
  if (running == nullptr) {
    env->ExceptionClear();
    return false;
  }
  if (env->MonitorEnter(shutdown) != JNI_OK) return true;
  const bool ending = env->GetStaticIntField(shutdown, running) >= 0;
  env->MonitorExit(shutdown);
  return ending;
}

jstring JavaString(JNIEnv* env, const std::string& text) {
  const std::u16string units = Utf8ToUtf16(text);
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

// The thrown exception's own account of itself (its toString); its stack trace goes to
// standard error, as for any uncaught exception, and it is cleared.
std::string TakeException(JNIEnv* env) {
  jthrowable thrown = env->ExceptionOccurred();
  env->ExceptionClear();
  std::string text = "an exception";
  jclass type = thrown != nullptr ? env->GetObjectClass(thrown) : nullptr;
  jmethodID toString = type != nullptr ? env->GetMethodID(type, "toString", "()Ljava/lang/String;") : nullptr;
  jstring said = toString != nullptr ? static_cast<jstring>(env->CallObjectMethod(thrown, toString)) : nullptr;
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (said != nullptr) {
    if (const char* chars = env->GetStringUTFChars(said, nullptr)) {
      text = chars;
      env->ReleaseStringUTFChars(said, chars);
    }
  }
  if (thrown != nullptr) {
    env->Throw(thrown);
    env->ExceptionDescribe();
  }
  return text;
}

// Calls the handler, METHOD(String[], String) with the later start's working directory when the
// class has that form, else METHOD(String[]).
ChannelAnswer CallHandler(JNIEnv* env, const HandlerCall& call) {
  const std::string name = call.className + "." + call.method;
  jclass type = env->FindClass(call.className.c_str());
  jmethodID withDirectory =
      type != nullptr ? env->GetStaticMethodID(type, call.method.c_str(), "([Ljava/lang/String;Ljava/lang/String;)V")
                      : nullptr;
  env->ExceptionClear();
  jmethodID plain = type != nullptr && withDirectory == nullptr
                        ? env->GetStaticMethodID(type, call.method.c_str(), "([Ljava/lang/String;)V")
                        : nullptr;
  env->ExceptionClear();
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray array = (withDirectory != nullptr || plain != nullptr) && stringClass != nullptr
                           ? env->NewObjectArray(static_cast<jsize>(call.arguments.size()), stringClass, nullptr)
                           : nullptr;
  for (std::size_t i = 0; array != nullptr && i < call.arguments.size(); ++i) {
    jstring element = JavaString(env, call.arguments[i]);
    if (element == nullptr) array = nullptr;
    if (array != nullptr) env->SetObjectArrayElement(array, static_cast<jsize>(i), element);
  }
  jstring directory = array != nullptr && withDirectory != nullptr ? JavaString(env, call.workingDirectory) : nullptr;
  if (array == nullptr || (withDirectory != nullptr && directory == nullptr)) {
    env->ExceptionClear();
    Trace("open handler %s cannot be called", name.c_str());
    return ChannelAnswer{ChannelReply::kRefused, "its handler " + name + " cannot be called"};
  }
  Trace("open handler %s: %lu arguments%s", name.c_str(), static_cast<unsigned long>(call.arguments.size()),
        withDirectory != nullptr ? " and the working directory" : "");
  if (withDirectory != nullptr) {
    env->CallStaticVoidMethod(type, withDirectory, array, directory);
  } else {
    env->CallStaticVoidMethod(type, plain, array);
  }
  if (env->ExceptionCheck()) return ChannelAnswer{ChannelReply::kThrew, TakeException(env)};
  return ChannelAnswer{ChannelReply::kTaken, ""};
}

// One call, between two looks at whether the application is ending: a handler that ran while
// the application began to end may have opened nothing that lasts, so that counts as ending too.
ChannelAnswer RunCall(JNIEnv* env, const HandlerCall& call) {
  if (env->PushLocalFrame(static_cast<jint>(call.arguments.size()) + 16) != JNI_OK) {
    env->ExceptionClear();
    return ChannelAnswer{ChannelReply::kBusy, ""};
  }
  ChannelAnswer answer{ChannelReply::kEnding, ""};
  if (!ApplicationEnding(env)) answer = CallHandler(env, call);
  if (answer.reply != ChannelReply::kEnding && ApplicationEnding(env)) answer = ChannelAnswer{ChannelReply::kEnding, ""};
  env->PopLocalFrame(nullptr);
  return answer;
}

// The next call to make, once main has returned or the hold is over; null once the JVM is gone.
std::shared_ptr<HandlerCall> NextCall() {
  std::unique_lock<std::mutex> lock(gLock);
  for (;;) {
    if (gJvm == nullptr) return nullptr;
    while (!gCalls.empty() && gCalls.front()->abandoned) gCalls.pop_front();
    if (gCalls.empty()) {
      gChanged.wait(lock);
      continue;
    }
    const Clock::time_point ready = gMainStarted + std::chrono::milliseconds(kHoldMilliseconds);
    if (gMainEnded || Clock::now() >= ready) break;
    gChanged.wait_until(lock, ready);
  }
  std::shared_ptr<HandlerCall> call = gCalls.front();
  gCalls.pop_front();
  call->started = true;
  return call;
}

void FinishCall(const std::shared_ptr<HandlerCall>& call, const ChannelAnswer& answer) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    call->answer = answer;
    call->done = true;
  }
  gChanged.notify_all();
}

// The delivering thread: a daemon of the JVM's, so it never keeps the application alive.
void Deliver(void*) {
  JavaVM* jvm = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    jvm = gJvm;
  }
  JNIEnv* env = nullptr;
  if (jvm == nullptr || jvm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
    env = nullptr;
  }
  while (std::shared_ptr<HandlerCall> call = NextCall()) {
    FinishCall(call, env != nullptr ? RunCall(env, *call) : ChannelAnswer{ChannelReply::kEnding, ""});
  }
  // The JVM is gone: what waits was taken by nobody.
  std::lock_guard<std::mutex> lock(gLock);
  for (const std::shared_ptr<HandlerCall>& call : gCalls) {
    call->answer = ChannelAnswer{ChannelReply::kEnding, ""};
    call->done = true;
  }
  gCalls.clear();
  gChanged.notify_all();
}

// The channel's thread gives a later start's arguments to whom they were listened for: the
// platform's channel carries the calls as its untyped context, and only here is it read back.
ChannelAnswer DeliverToCalls(void* calls, const std::string& workingDirectory, const std::vector<std::string>& arguments) {
  return static_cast<JvmHostCalls*>(calls)->DeliverHandedOver(workingDirectory, arguments);
}

}  // namespace

InstanceChannel* ListenForLaterStarts(const std::string& name, JvmHostCalls* calls, std::string* problem) {
  return ListenForInstances(name.c_str(), DeliverToCalls, calls, problem);
}

void NoteMainStarting(JavaVM* jvm) {
  std::lock_guard<std::mutex> lock(gLock);
  gJvm = jvm;
  gMainStarted = Clock::now();
}

JavaVM* RunningJvm() {
  std::lock_guard<std::mutex> lock(gLock);
  return gJvm;
}

void NoteMainReturned() {
  {
    std::lock_guard<std::mutex> lock(gLock);
    gMainEnded = true;
  }
  gChanged.notify_all();
}

void NoteJvmEnding() {
  {
    std::lock_guard<std::mutex> lock(gLock);
    gJvm = nullptr;
  }
  gChanged.notify_all();
}

ChannelAnswer CallOpenHandler(const std::string& classAndMethod, const std::string& workingDirectory,
                              const std::vector<std::string>& arguments, int waitMilliseconds) {
  const std::size_t dot = classAndMethod.rfind('.');
  if (dot == std::string::npos) return ChannelAnswer{ChannelReply::kRefused, "its handler cannot be called"};
  auto call = std::make_shared<HandlerCall>();
  call->className = classAndMethod.substr(0, dot);
  for (char& c : call->className) {
    if (c == '.') c = '/';
  }
  call->method = classAndMethod.substr(dot + 1);
  call->workingDirectory = workingDirectory;
  call->arguments = arguments;
  std::unique_lock<std::mutex> lock(gLock);
  if (gJvm == nullptr) return ChannelAnswer{ChannelReply::kEnding, ""};
  if (!gDelivering) gDelivering = StartDetachedThread(Deliver, nullptr);
  if (!gDelivering) return ChannelAnswer{ChannelReply::kBusy, ""};
  gCalls.push_back(call);
  Trace("open handler: a later start's %lu arguments%s", static_cast<unsigned long>(arguments.size()),
        gMainEnded ? "" : ", held until main returns");
  gChanged.notify_all();
  const bool over = gChanged.wait_for(lock, std::chrono::milliseconds(waitMilliseconds),
                                     [&] { return call->done || gJvm == nullptr; });
  if (call->done) return call->answer;
  call->abandoned = true;  // never made later, when nobody waits for it any more
  // The JVM ends: whatever the handler did, it was in an application that is going away.
  return ChannelAnswer{over ? ChannelReply::kEnding : ChannelReply::kBusy, ""};
}
