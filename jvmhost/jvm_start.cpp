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
// standard error, our message on standard output, status 1.
int FailInJvm(JNIEnv* env, const std::string& message) {
  std::fflush(stdout);
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  ShowErrorIfUnseen(message + "\n\nThe application is damaged: download it again.");
  return 1;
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

void ReportFatal(const char* format) {
  const char* text = LastLoadErrorText();
  std::printf(format, text != nullptr ? text : "(null)");
  std::fflush(stdout);
  char message[2048];
  std::snprintf(message, sizeof message, format, text != nullptr ? text : "(null)");
  ShowErrorIfUnseen(std::string(message) +
                    "\nThe application's private Java runtime is incomplete or damaged: start the application "
                    "again to repair it, or download it again.");
  std::exit(1);
}

int RunJvm(JavaVMInitArgs* initArgs, const char* mainClass, const CommandLine& commandLine, InstanceGuard* guard) {
  // By full path inside the install directory, so no library elsewhere on the search path is
  // ever taken for the runtime's.
  const std::string installDirectory = GetCurrentDirectoryPath();
  const std::string binDirectory = installDirectory + kPathSeparator + kJvmBinDirectory;
  const std::string libraryPath = installDirectory + kPathSeparator + kJvmLibraryPath;
  AddLibraryDirectory(binDirectory.c_str());
  void* library = LoadLibraryAt(libraryPath.c_str());
  if (library == nullptr) ReportFatal("can't load dll: %s\n");
  Trace("JVM library loaded: %s", libraryPath.c_str());
  auto createJavaVm = reinterpret_cast<CreateJavaVmFunction>(FindLibrarySymbol(library, "JNI_CreateJavaVM"));
  if (createJavaVm == nullptr) ReportFatal("can't load function: %s\n");

  for (int i = 0; i < initArgs->nOptions; ++i) Trace("JVM option: %s", initArgs->options[i].optionString);
  std::fflush(stdout);
  JavaVM* jvm = nullptr;
  JNIEnv* env = nullptr;
  jint created = createJavaVm(&jvm, reinterpret_cast<void**>(&env), initArgs);
  if (created != JNI_OK || jvm == nullptr || env == nullptr) {
    std::printf("can't create the Java VM: %s (error %d)\n", DescribeCreateError(created), static_cast<int>(created));
    std::fflush(stdout);
    ShowErrorIfUnseen(std::string("can't create the Java VM: ") + DescribeCreateError(created) +
                      "\n\nA JVM option given before --- may be wrong.");
    return 1;
  }

  jclass mainClassRef = env->FindClass(mainClass);
  if (mainClassRef == nullptr) return FailInJvm(env, std::string("can't find the main class ") + mainClass);
  jmethodID mainMethod = env->GetStaticMethodID(mainClassRef, "main", "([Ljava/lang/String;)V");
  if (mainMethod == nullptr) {
    return FailInJvm(env, std::string("can't find the method main(String[]) in ") + mainClass);
  }
  jclass stringClass = env->FindClass("java/lang/String");
  const int first = commandLine.separatorIndex + 1;
  const int argumentCount = commandLine.count > first ? commandLine.count - first : 0;
  jobjectArray arguments = stringClass == nullptr ? nullptr : env->NewObjectArray(argumentCount, stringClass, nullptr);
  if (arguments == nullptr) return FailInJvm(env, "can't build the application's arguments");
  Trace("main class %s and its main method found", mainClass);
  for (int k = first; k < commandLine.count; ++k) {
    const char16_t* element = commandLine.elements[k];
    jstring text = env->NewString(reinterpret_cast<const jchar*>(element),
                                  static_cast<jsize>(std::char_traits<char16_t>::length(element)));
    if (text == nullptr) return FailInJvm(env, "can't build the application's arguments");
    env->SetObjectArrayElement(arguments, k - first, text);
  }

  std::fflush(stdout);
  ReleaseInstanceGuard(guard);
  env->CallStaticVoidMethod(mainClassRef, mainMethod, arguments);
  const bool escaped = env->ExceptionCheck() == JNI_TRUE;
  // Without a console nobody would see the stack trace: the exception also gets a box.
  if (escaped && !StandardOutputIsSeen()) {
    ShowErrorIfUnseen("The application ended with an error:\n\n" + DescribePendingException(env));
  }
  // As the JDK's own launcher: detaching the main thread hands a pending exception to the
  // thread's uncaught-exception handler; DestroyJavaVM then waits for the last non-daemon
  // thread of the application.
  jvm->DetachCurrentThread();
  jvm->DestroyJavaVM();
  return escaped ? 1 : 0;
}
