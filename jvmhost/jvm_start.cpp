#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace

JvmRun RunJvm(JavaVMInitArgs* initArgs, const char* mainClass, const CommandLine& commandLine, InstanceGuard* guard,
              const std::string& installDirectory) {
  // By full path inside the install directory, so no library elsewhere on the search path is
  // ever taken for the runtime's.
  const std::string binDirectory = installDirectory + kPathSeparator + kJvmBinDirectory;
  const std::string libraryPath = installDirectory + kPathSeparator + kJvmLibraryPath;
  AddLibraryDirectory(binDirectory.c_str());
  void* library = LoadLibraryAt(libraryPath.c_str());
  if (library == nullptr) {
    return FailBeforeJvm(JvmEnd::kLibraryNotLoaded, "can't load dll: " + LoadErrorText(libraryPath));
  }
  Trace("JVM library loaded: %s", libraryPath.c_str());
  auto createJavaVm = reinterpret_cast<CreateJavaVmFunction>(FindLibrarySymbol(library, "JNI_CreateJavaVM"));
  if (createJavaVm == nullptr) {
    JvmRun run = FailBeforeJvm(JvmEnd::kNoEntryPoint, "can't load function: " + LoadErrorText(libraryPath));
    UnloadLibrary(library);  // so that a repair can replace the file
    return run;
  }

  for (int i = 0; i < initArgs->nOptions; ++i) Trace("JVM option: %s", initArgs->options[i].optionString);
  std::fflush(stdout);
  JavaVM* jvm = nullptr;
  JNIEnv* env = nullptr;
  jint created = createJavaVm(&jvm, reinterpret_cast<void**>(&env), initArgs);
  if (created != JNI_OK || jvm == nullptr || env == nullptr) {
    return FailBeforeJvm(JvmEnd::kNotCreated, std::string("can't create the Java VM: ") + DescribeCreateError(created) +
                                                  " (error " + std::to_string(created) + ")");
  }

  jclass mainClassRef = env->FindClass(mainClass);
  if (mainClassRef == nullptr) {
    return FailInJvm(env, JvmEnd::kNoMainClass, std::string("can't find the main class ") + mainClass);
  }
  jmethodID mainMethod = env->GetStaticMethodID(mainClassRef, "main", "([Ljava/lang/String;)V");
  if (mainMethod == nullptr) {
    return FailInJvm(env, JvmEnd::kNoMainMethod, std::string("can't find the method main(String[]) in ") + mainClass);
  }
  jclass stringClass = env->FindClass("java/lang/String");
  const int first = commandLine.separatorIndex + 1;
  const int argumentCount = commandLine.count > first ? commandLine.count - first : 0;
  jobjectArray arguments = stringClass == nullptr ? nullptr : env->NewObjectArray(argumentCount, stringClass, nullptr);
  if (arguments == nullptr) return FailInJvm(env, JvmEnd::kNoArguments, "can't build the application's arguments");
  Trace("main class %s and its main method found", mainClass);
  for (int k = first; k < commandLine.count; ++k) {
    const char16_t* element = commandLine.elements[k];
    jstring text = env->NewString(reinterpret_cast<const jchar*>(element),
                                  static_cast<jsize>(std::char_traits<char16_t>::length(element)));
    if (text == nullptr) return FailInJvm(env, JvmEnd::kNoArguments, "can't build the application's arguments");
    env->SetObjectArrayElement(arguments, k - first, text);
  }

  std::fflush(stdout);
  ReleaseInstanceGuard(guard);
  env->CallStaticVoidMethod(mainClassRef, mainMethod, arguments);
  JvmRun run;
  if (env->ExceptionCheck() == JNI_TRUE) {
    run.end = JvmEnd::kExceptionEscaped;
    run.status = 1;
    // Without a console nobody would see the stack trace: the caller shows its description.
    if (!StandardOutputIsSeen()) run.exception = DescribePendingException(env);
  }
  // As the JDK's own launcher: detaching the main thread hands a pending exception to the
  // thread's uncaught-exception handler; DestroyJavaVM then waits for the last non-daemon
  // thread of the application.
  jvm->DetachCurrentThread();
  jvm->DestroyJavaVM();
  return run;
}
