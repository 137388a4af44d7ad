#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jvmhost.h"

namespace {

using CreateJavaVmFunction = jint(JNICALL*)(JavaVM**, void**, void*);

const char* DescribeCreateError(jint code) {
  switch (code) {
    case JNI_EVERSION:
      return "the runtime does not support JNI version 10";
    case JNI_ENOMEM:
      return "not enough memory";
    case JNI_EEXIST:
      return "a Java VM already exists in this process";
    case JNI_EINVAL:
      return "an option is invalid";
    default:
      return "the runtime refused an option or could not start";
  }
}

// A failed step after the JVM exists: the JVM's own account of the pending exception on
// standard error, before the caller's message.
JvmRun FailInJvm(JNIEnv* env, JvmEnd end, const std::string& message) {
  std::fflush(stdout);
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  JvmRun run;
  run.end = end;
  run.status = 1;
  run.message = message;
  return run;
}

JvmRun FailBeforeJvm(JvmEnd end, const std::string& message) {
  JvmRun run;
  run.end = end;
  run.status = 1;
  run.message = message;
  return run;
}

// The system's text for a failed load of the file, without its line end, with the file named:
// Windows' texts hold "%1" where the file belongs.
std::string LoadErrorText(const std::string& path) {
  const char* text = LastLoadErrorText();
  std::string result = text != nullptr ? text : "(null)";
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) result.pop_back();
  const std::size_t insert = result.find("%1");
  if (insert != std::string::npos) return result.replace(insert, 2, path);
  return result.find(path) != std::string::npos ? result : path + ": " + result;
}

// The pending exception's own account of itself (its toString), read before the JVM goes; the
// exception stays pending for the thread's uncaught-exception handler.
std::string DescribePendingException(JNIEnv* env) {
  jthrowable thrown = env->ExceptionOccurred();
  if (thrown == nullptr) return "";
  env->ExceptionClear();
  std::string text = "an exception";
  jclass type = env->GetObjectClass(thrown);
  jmethodID toString = type != nullptr ? env->GetMethodID(type, "toString", "()Ljava/lang/String;") : nullptr;
  jstring description = toString != nullptr ? static_cast<jstring>(env->CallObjectMethod(thrown, toString)) : nullptr;
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (description != nullptr) {
    if (const char* chars = env->GetStringUTFChars(description, nullptr)) {
      text = chars;
      env->ReleaseStringUTFChars(description, chars);
    }
  }
  env->Throw(thrown);
  return text;
}

// What the JVM says while it is being created (an option it refuses, a file it misses): kept
// for the launcher's own message, and passed on to standard output as the JVM would write it.
// Only the launcher's thread creates the JVM, and it waits for the creation.
std::string gWords;
bool gCapturing = false;
bool gQuietClassData = false;
// The status of a run whose main has returned, while the JVM is destroyed; -1 before.
int gMainStatus = -1;

// The library whose JVM the hooks serve, once it is loaded.
void* gJvmLibrary = nullptr;

jint JNICALL TakeJvmWords(FILE* stream, const char* format, va_list arguments) {
  // The JVM's words on its own standard output or error are the launcher's to place; what it
  // writes to a stream of its own (a log file, -Xlog:gc:file=gc.log) goes there, whole. That
  // stream belongs to the JVM's runtime library, which may not be ours: the library's own
  // functions write to it.
  const int standard = LibraryStandardStream(gJvmLibrary, stream);
  if (standard == 0) {
    va_list copy;
    va_copy(copy, arguments);
    const int whole = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (whole < 0) return whole;
    std::string words(static_cast<std::size_t>(whole) + 1, '\0');
    va_copy(copy, arguments);
    std::vsnprintf(&words[0], words.size(), format, copy);
    va_end(copy);
    if (WriteLibraryStream(gJvmLibrary, stream, words.data(), static_cast<std::size_t>(whole))) return whole;
  }
  char text[4096];
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  if (length < 0) return length;
  // While the JVM is being created its words wait: a start that mends what it complains of
  // and starts again shows none of them.
  if (gCapturing && gWords.size() < 65536) {
    gWords += text;
    return length;
  }
  // A recording of class data that fails as the JVM ends is not the user's business: its lines
  // (and the line ends printed apart from them) go to the trace.
  static bool droppedLine = false;
  const bool lineEnd = std::strcmp(text, "\n") == 0;
  if (gQuietClassData && ((lineEnd && droppedLine) || std::strstr(text, "shared archive") != nullptr ||
                          std::strstr(text, "Error occurred during initialization of VM") != nullptr)) {
    if (!lineEnd) Trace("the JVM: %s", text);
    droppedLine = !lineEnd;
    return length;
  }
  droppedLine = false;
  std::fputs(text, stdout);
  std::fflush(stdout);
  return length;
}

// Whom the JVM's hooks ask, for the run under way: the hooks take no context of their own.
JvmHostCalls* gCalls = nullptr;

// What the launcher does as the JVM ends the process itself.
void JNICALL AtJvmExit(jint) {
  NoteJvmEnding();
  if (gCalls != nullptr) gCalls->AtExit();
  std::fflush(stdout);
}

// The words the JVM said while it was being created, where it would have written them.
void ShowCreationWords() {
  // A command-line tool's output is its own: what the JVM says of its start goes to errors.
  FILE* stream = IsCommandLineTool() ? stderr : stdout;
  std::fputs(gWords.c_str(), stream);
  std::fflush(stream);
}

void JNICALL AtJvmAbort() {
  std::fflush(stdout);
  const JvmAbortAnswer answer = gCalls != nullptr ? gCalls->AtAbort(JvmAbort{gCapturing, gMainStatus}) : kLetTheJvmEnd;
  if (answer.endNow) {
    std::fflush(nullptr);
    std::_Exit(answer.status);
  }
  if (gCapturing) ShowCreationWords();
}

// The options with the JVM's hooks first: the JVM takes them up where they stand, and its
// words about an option before the words hook would go past it.
JavaVMInitArgs WithHooks(const JavaVMInitArgs& given, const JvmLaunch& launch, JvmHostCalls* calls) {
  constexpr int kHooks = 3;
  auto* options = new JavaVMOption[given.nOptions + kHooks];
  options[0].optionString = const_cast<char*>("vfprintf");
  options[0].extraInfo = reinterpret_cast<void*>(&TakeJvmWords);
  options[1].optionString = const_cast<char*>("exit");
  options[1].extraInfo = reinterpret_cast<void*>(&AtJvmExit);
  options[2].optionString = const_cast<char*>("abort");
  options[2].extraInfo = reinterpret_cast<void*>(&AtJvmAbort);
  for (int i = 0; i < given.nOptions; ++i) options[i + kHooks] = given.options[i];
  gCalls = calls;
  gQuietClassData = launch.quietClassData;
  JavaVMInitArgs hooked = given;
  hooked.nOptions = given.nOptions + kHooks;
  hooked.options = options;
  return hooked;
}

// The splash screen, shown through the runtime's own splash library before the JVM exists, as
// the JDK's launcher shows it; the JVM's SplashScreen finds it in the same library later. A
// runtime without that library (no java.desktop) or an image it cannot read shows none.
void ShowSplashScreen(const JvmLaunch& launch) {
  if (launch.splashImage.empty() && launch.splashFile.empty()) return;
  const std::string& path = launch.splashLibrary;
  void* library = LoadLibraryAt(path.c_str());
  using Init = void (*)();
  using LoadMemory = int (*)(void*, int);
  using LoadFile = int (*)(const char*);
  using SetFileJarName = void (*)(const char*, const char*);
  auto init = library ? reinterpret_cast<Init>(FindLibrarySymbol(library, "SplashInit")) : nullptr;
  auto loadMemory = library ? reinterpret_cast<LoadMemory>(FindLibrarySymbol(library, "SplashLoadMemory")) : nullptr;
  auto loadFile = library ? reinterpret_cast<LoadFile>(FindLibrarySymbol(library, "SplashLoadFile")) : nullptr;
  auto setNames = library ? reinterpret_cast<SetFileJarName>(FindLibrarySymbol(library, "SplashSetFileJarName")) : nullptr;
  if (init == nullptr || loadMemory == nullptr || loadFile == nullptr || setNames == nullptr) {
    Trace("no splash screen: %s cannot be loaded", path.c_str());
    return;
  }
  init();
  int shown = 0;
  // Named after the image is loaded, which starts the library's record of it afresh; the
  // application's SplashScreen.getImageURL reads the names.
  if (!launch.splashFile.empty()) {
    shown = loadFile(launch.splashFile.c_str());
    setNames(launch.splashFile.c_str(), nullptr);
  } else {
    // The library keeps the image data as it decodes it: a copy of its own.
    std::string* data = new std::string(launch.splashImage);
    shown = loadMemory(&(*data)[0], static_cast<int>(data->size()));
    setNames(launch.splashEntry.c_str(), launch.splashJar.c_str());
  }
  Trace("splash screen %s: %s", launch.splashFile.empty() ? launch.splashEntry.c_str() : launch.splashFile.c_str(),
        shown ? "shown" : "the image cannot be read");
}

// The jar's Launcher-Agent-Class, started before main as the JDK's launcher starts it: the
// agent's agentmain gets its instrumentation, through the runtime's java.instrument module.
bool StartLauncherAgent(JNIEnv* env, const std::string& jar) {
  jclass instrumentation = env->FindClass("sun/instrument/InstrumentationImpl");
  jmethodID loadAgent =
      instrumentation != nullptr ? env->GetStaticMethodID(instrumentation, "loadAgent", "(Ljava/lang/String;)V") : nullptr;
  if (loadAgent == nullptr) return false;
  const std::u16string path = Utf8ToUtf16(jar);
  jstring text = env->NewString(reinterpret_cast<const jchar*>(path.data()), static_cast<jsize>(path.size()));
  if (text == nullptr) return false;
  Trace("starting the launcher agent of %s", jar.c_str());
  env->CallStaticVoidMethod(instrumentation, loadAgent, text);
  return env->ExceptionCheck() != JNI_TRUE;
}

// The runtime's JVM library and its entry point, or the run that ends there. By full path
// inside the install directory, so no library elsewhere on the search path is ever taken for
// the runtime's.
CreateJavaVmFunction LoadJvmLibrary(const JvmLaunch& launch, JvmRun* failed) {
  const std::string& libraryPath = launch.jvmLibrary;
  AddLibraryDirectory(launch.nativeLibraries.c_str());
  void* library = LoadLibraryAt(libraryPath.c_str());
  if (library == nullptr) {
    *failed = FailBeforeJvm(JvmEnd::kLibraryNotLoaded, "can't load dll: " + LoadErrorText(libraryPath));
    return nullptr;
  }
  Trace("JVM library loaded: %s", libraryPath.c_str());
  gJvmLibrary = library;
  auto createJavaVm = reinterpret_cast<CreateJavaVmFunction>(FindLibrarySymbol(library, "JNI_CreateJavaVM"));
  if (createJavaVm == nullptr) {
    *failed = FailBeforeJvm(JvmEnd::kNoEntryPoint, "can't load function: " + LoadErrorText(libraryPath));
    UnloadLibrary(library);  // so that a repair can replace the file
  }
  return createJavaVm;
}

// Creates the JVM with the hooks, its words held back while it is being created. False, with
// the run that ends there, when it refused.
bool CreateJvm(CreateJavaVmFunction createJavaVm, const JvmLaunch& launch, JvmOptions* options, JvmHostCalls* calls,
               JavaVM** jvm, JNIEnv** env, JvmRun* failed) {
  JavaVMInitArgs initArgs = WithHooks(options->initArgs, launch, calls);
  for (int i = 0; i < options->initArgs.nOptions; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    Trace("JVM option: %s (%s)", options->initArgs.options[i].optionString,
          k < options->sources.size() ? options->sources[k].c_str() : "launcher");
  }
  std::fflush(stdout);
  gCapturing = true;
  jint created = createJavaVm(jvm, reinterpret_cast<void**>(env), &initArgs);
  gCapturing = false;
  ShowCreationWords();
  if (created == JNI_OK && *jvm != nullptr && *env != nullptr) return true;
  *failed = FailBeforeJvm(JvmEnd::kNotCreated, std::string("can't create the Java VM: ") + DescribeCreateError(created) +
                                                   " (error " + std::to_string(created) + ")");
  failed->jvmWords = gWords;
  while (!failed->jvmWords.empty() && (failed->jvmWords.back() == '\n' || failed->jvmWords.back() == '\r')) {
    failed->jvmWords.pop_back();
  }
  return false;
}

// main's String[]: the packed arguments, then the user's; null when it cannot be made.
jobjectArray MainArguments(JNIEnv* env, const JvmLaunch& launch, const CommandLine& commandLine) {
  jclass stringClass = env->FindClass("java/lang/String");
  std::vector<std::u16string> given;
  for (const std::string& fixed : launch.fixedArguments) given.push_back(Utf8ToUtf16(fixed));
  for (int k = commandLine.separatorIndex + 1; k < commandLine.count; ++k) given.push_back(commandLine.elements[k]);
  jobjectArray arguments =
      stringClass == nullptr ? nullptr : env->NewObjectArray(static_cast<jsize>(given.size()), stringClass, nullptr);
  if (arguments == nullptr) return nullptr;
  Trace("main class %s and its main method found", launch.mainClass.c_str());
  for (std::size_t k = 0; k < given.size(); ++k) {
    jstring text = env->NewString(reinterpret_cast<const jchar*>(given[k].data()), static_cast<jsize>(given[k].size()));
    if (text == nullptr) return nullptr;
    env->SetObjectArrayElement(arguments, static_cast<jsize>(k), text);
  }
  return arguments;
}

// Calls main and ends the JVM as the JDK's own launcher does: detaching the main thread hands a
// pending exception to the thread's uncaught-exception handler; DestroyJavaVM then waits for
// the last non-daemon thread of the application.
JvmRun CallMain(JavaVM* jvm, JNIEnv* env, jclass mainClass, jmethodID mainMethod, jobjectArray arguments,
                JvmHostCalls* calls) {
  std::fflush(stdout);
  NoteMainStarting(jvm);
  if (calls != nullptr) calls->BeforeMain();
  env->CallStaticVoidMethod(mainClass, mainMethod, arguments);
  NoteMainReturned();
  JvmRun run;
  if (env->ExceptionCheck() == JNI_TRUE) {
    run.end = JvmEnd::kExceptionEscaped;
    run.status = 1;
    // Without a console nobody would see the stack trace: the caller shows its description.
    if (!StandardOutputIsSeen()) run.exception = DescribePendingException(env);
  }
  gMainStatus = run.status;
  jvm->DetachCurrentThread();
  jvm->DestroyJavaVM();
  NoteJvmEnding();
  return run;
}

}  // namespace

JvmRun RunJvm(const JvmLaunch& launch, JvmOptions* options, const CommandLine& commandLine, JvmHostCalls* calls) {
  JvmRun failed;
  const CreateJavaVmFunction createJavaVm = LoadJvmLibrary(launch, &failed);
  if (createJavaVm == nullptr) return failed;
  ShowSplashScreen(launch);
  JavaVM* jvm = nullptr;
  JNIEnv* env = nullptr;
  if (!CreateJvm(createJavaVm, launch, options, calls, &jvm, &env, &failed)) return failed;
  if (launch.createOnly) {
    jvm->DestroyJavaVM();
    return JvmRun();
  }
  const char* mainClass = launch.mainClass.c_str();
  jclass mainClassRef = env->FindClass(mainClass);
  if (mainClassRef == nullptr) {
    return FailInJvm(env, JvmEnd::kNoMainClass, std::string("can't find the main class ") + mainClass);
  }
  jmethodID mainMethod = env->GetStaticMethodID(mainClassRef, "main", "([Ljava/lang/String;)V");
  if (mainMethod == nullptr) {
    return FailInJvm(env, JvmEnd::kNoMainMethod, std::string("can't find the method main(String[]) in ") + mainClass);
  }
  jobjectArray arguments = MainArguments(env, launch, commandLine);
  if (arguments == nullptr) return FailInJvm(env, JvmEnd::kNoArguments, "can't build the application's arguments");
  if (!launch.agentJar.empty() && !StartLauncherAgent(env, launch.agentJar)) {
    return FailInJvm(env, JvmEnd::kNoMainClass, "can't start the launcher agent of " + launch.agentJar);
  }
  return CallMain(jvm, env, mainClassRef, mainMethod, arguments, calls);
}

bool SetPropertyInRunningJvm(const std::string& name, const std::string& value) {
  JavaVM* jvm = RunningJvm();
  JNIEnv* env = nullptr;
  if (jvm == nullptr || jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK || env == nullptr) {
    return false;
  }
  jclass system = env->FindClass("java/lang/System");
  jmethodID set = system != nullptr ? env->GetStaticMethodID(system, "setProperty",
                                                             "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;")
                                    : nullptr;
  jstring key = set != nullptr ? env->NewStringUTF(name.c_str()) : nullptr;
  jstring text = key != nullptr ? env->NewStringUTF(value.c_str()) : nullptr;
  if (text != nullptr) env->CallStaticObjectMethod(system, set, key, text);
  const bool done = text != nullptr && !env->ExceptionCheck();
  if (env->ExceptionCheck()) env->ExceptionClear();
  jvm->DetachCurrentThread();
  return done;
}
