/*
 * Checks how a command line becomes the JVM's options and how later starts reach the launcher's
 * calls. A Line holds the typed elements, Split finds the separator among them, and
 * BuildJvmOptions joins what stands before it with the setup from Given; Options turns the result
 * into strings to compare. Other tests match the JVM's error words to an option and read back the
 * published launcher path. The last one hands arguments over a live channel to AnsweringCalls,
 * whose lock guards what both sides touch.
 */
#include "jvmhost.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Owns the elements that a CommandLine points to, so a Line must outlive what Split returns. The
// pointers are taken once the texts are in their final place: a short string may keep its
// characters inside itself, so changing the vector later, or copying a Line, would leave pointers
// to the wrong storage.
struct Line {
  std::vector<std::u16string> texts;
  std::vector<char16_t*> pointers;
  explicit Line(std::vector<std::u16string> elements) : texts(std::move(elements)) {
    for (auto& text : texts) pointers.push_back(text.data());
  }
  CommandLine Split() {
    CommandLine line;
    line.elements = pointers.data();
    line.count = static_cast<int>(pointers.size());
    line.separatorIndex = FindSeparator(line.elements, line.count);
    return line;
  }
};

// Index 0 means that there is no separator, which is free for that use because element 0 is the
// program. A second triple hyphen does not move the index: in the fifth case it stays 2.
TEST(CommandLineSplit, SeparatorIsTheFirstExactTripleHyphenAfterTheProgram) {
  struct Case {
    std::vector<std::u16string> elements;
    int separator;
  } cases[] = {
      {{u"app"}, 0},
      {{u"app", u"---"}, 1},
      {{u"app", u"a", u"b"}, 0},
      {{u"app", u"-Xmx512m", u"---"}, 2},
      {{u"app", u"x", u"---", u"y", u"---", u"z"}, 2},
      {{u"---", u"a"}, 0},  // element 0 is never the separator
      {{u"app", u"--", u"----", u"---x", u"---"}, 4},
  };
  for (auto& c : cases) {
    Line line(c.elements);
    EXPECT_EQ(line.Split().separatorIndex, c.separator);
  }
}

std::vector<std::string> Options(const JavaVMInitArgs& args) {
  std::vector<std::string> options;
  for (int i = 0; i < args.nOptions; ++i) {
    options.push_back(args.options[i].optionString);
    EXPECT_EQ(args.options[i].extraInfo, nullptr);
  }
  return options;
}

// The packed options come first here, though the launcher's come before them in the built list.
// The Java home is left unset, for which the tests expect "jre".
JvmSetup Given(std::vector<std::string> packed = {}, std::vector<std::string> launcher = {}) {
  JvmSetup setup;
  setup.classPath = "App.jar";
  setup.packedOptions = std::move(packed);
  setup.launcherOptions = std::move(launcher);
  return setup;
}

TEST(JvmOptions, FixedOptionsFirstThenTheElementsBeforeTheSeparator) {
  // Without a separator nothing typed is an option, not even -Xmx512m.
  Line none({u"app", u"-Xmx512m", u"a"});
  JvmOptions built = BuildJvmOptions(Given(), none.Split());
  EXPECT_EQ(built.initArgs.version, JNI_VERSION_10);
  // With JNI_FALSE the JVM refuses to start on an option it does not know, instead of passing over
  // it.
  EXPECT_EQ(built.initArgs.ignoreUnrecognized, JNI_FALSE);
  EXPECT_EQ(Options(built.initArgs), (std::vector<std::string>{"-Djava.class.path=App.jar", "-Djava.home=jre"}));

  // An empty element before the separator is kept as an option of its own, not dropped.
  Line some({u"app", u"x", u"", u"---", u"y"});
  EXPECT_EQ(Options(BuildJvmOptions(Given(), some.Split()).initArgs),
            (std::vector<std::string>{"-Djava.class.path=App.jar", "-Djava.home=jre", "x", ""}));

  Line alone({u"app", u"---"});
  EXPECT_EQ(BuildJvmOptions(Given(), alone.Split()).initArgs.nOptions, 2);
}

TEST(JvmOptions, LauncherThenPackedThenTypedSoThatWhatIsTypedWins) {
  Line typed({u"app", u"-Dwho=typed", u"---", u"arg"});
  JvmSetup setup = Given({"-Dwho=packed", "-Xss2m"}, {"-Dcarton.app.dir=/x"});
  setup.classPath = "/home/u/App/App.jar";
  setup.javaHome = "/home/u/App/jre";
  const JvmOptions built = BuildJvmOptions(setup, typed.Split());
  // Both values of who are passed on; the typed one wins because the JVM keeps the last definition
  // of a property.
  EXPECT_EQ(Options(built.initArgs),
            (std::vector<std::string>{"-Djava.class.path=/home/u/App/App.jar", "-Djava.home=/home/u/App/jre",
                                      "-Dcarton.app.dir=/x", "-Dwho=packed", "-Xss2m", "-Dwho=typed"}));
  EXPECT_EQ(built.packed, (std::vector<std::string>{"-Dwho=packed", "-Xss2m"}));
  EXPECT_EQ(built.typed, (std::vector<std::string>{"-Dwho=typed"}));
}

TEST(JvmOptions, ATypedSplashIsTheLaunchersNotTheJvms) {
  Line line({u"app", u"-splash:/pics/s.png", u"-Xmx1g", u"---"});
  const JvmOptions built = BuildJvmOptions(Given(), line.Split());
  EXPECT_EQ(built.typedSplash, "/pics/s.png");
  EXPECT_EQ(Options(built.initArgs),
            (std::vector<std::string>{"-Djava.class.path=App.jar", "-Djava.home=jre", "-Xmx1g"}));
}

TEST(JvmOptions, OptionTextConversion) {
  Line line({u"app", u"-Dx=caf\u00e9", u"-Dy=\u65e5\u672c", u"---"});
  JavaVMInitArgs args = BuildJvmOptions(Given(), line.Split()).initArgs;
#ifdef _WIN32
  // In the process's code page (the launcher's manifest makes it UTF-8; this test program may
  // run in another): nothing is cut at the first character past U+00FF.
  if (GetACP() != CP_UTF8) {
    // Other code pages may have no such characters, so this asks only that the value is not cut to
    // nothing.
    EXPECT_STRNE(args.options[3].optionString, "-Dy=");
    return;
  }
#endif
  // Index 2 is the first typed option, behind the two fixed ones. U+00E9 becomes the two bytes C3
  // A9, and each of the Japanese characters three.
  EXPECT_STREQ(args.options[2].optionString, "-Dx=caf\xc3\xa9");
  EXPECT_STREQ(args.options[3].optionString, "-Dy=\xe6\x97\xa5\xe6\x9c\xac");
}

TEST(RefusedOption, TheJvmsWordsNameTheOption) {
  // The JVM often quotes a flag without its -XX: or its sign, and the answer must be the option as
  // it was given. The two MaxRAMPercentage names, one the start of the other, show that a whole
  // name has to match: 'MaxRAMPercentag' names neither.
  const std::vector<std::string> options = {"-Xfoo", "-XX:+NoSuchFlag", "-XX:MaxHeapSize=abc", "-Xmx1q", "-Dx=1",
                                            "-XX:MaxRAMPercentage=40", "-XX:MaxRAMPercentageX=1"};
  struct Case {
    const char* words;
    const char* named;
  } cases[] = {
      {"Unrecognized option: -Xfoo\nError: Could not create the Java Virtual Machine.", "-Xfoo"},
      {"Unrecognized VM option 'NoSuchFlag'\nDid you mean '(+/-)NoSuchFlags'?", "-XX:+NoSuchFlag"},
      {"Improperly specified VM option 'MaxHeapSize=abc'", "-XX:MaxHeapSize=abc"},
      {"Invalid maximum heap size: -Xmx1q", "-Xmx1q"},
      {"Error occurred during initialization of boot layer", ""},
      {"", ""},
      // The refused option comes first; a suggestion of a similar name after it names none.
      {"Unrecognized VM option 'MaxRAMPercentageX=1'\nDid you mean 'MaxRAMPercentage=<value>'?",
       "-XX:MaxRAMPercentageX=1"},
      {"Unrecognized VM option 'MaxRAMPercentag'", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OptionNamedBy(c.words, options), c.named) << c.words;
}

TEST(LaunchExe, PublishesTheModulePath) {
  SetLaunchExe("/some/where/app launcher");
  ASSERT_NE(GetEnvironmentValue("LaunchEXE"), nullptr);
  EXPECT_STREQ(GetEnvironmentValue("LaunchEXE"), "/some/where/app launcher");
}

// The launcher's side as the JVM host sees it: keeps what a later start hands over and answers
// as it is told.
struct AnsweringCalls final : JvmHostCalls {
  void BeforeMain() override {}
  void AtExit() override {}
  JvmAbortAnswer AtAbort(const JvmAbort&) override { return kLetTheJvmEnd; }
  // Runs while the test's own thread waits in HandOverArguments, so on another thread; hence the
  // lock around the answer and what is kept.
  ChannelAnswer DeliverHandedOver(const std::string& workingDirectory,
                                  const std::vector<std::string>& arguments) override {
    std::lock_guard<std::mutex> hold(lock);
    handedDirectory = workingDirectory;
    handedArguments = arguments;
    return answer;
  }
  std::mutex lock;
  ChannelAnswer answer;
  std::string handedDirectory;
  std::vector<std::string> handedArguments;
};

TEST(LaterStarts, WhatIsHandedOverReachesTheCallsAndTheirAnswerGoesBackToTheLaterStart) {
  struct Case {
    ChannelAnswer answer;
    HandOver handed;
    // An empty text is found in any string, so the cases with "" check the result alone.
    const char* said;  // part of what the later start says
  } cases[] = {
      {{ChannelReply::kTaken, ""}, HandOver::kDelivered, ""},
      {{ChannelReply::kEnding, ""}, HandOver::kEnding, ""},
      {{ChannelReply::kThrew, "java.lang.IllegalStateException: no"}, HandOver::kNotTaken,
       "could not open what it was given: java.lang.IllegalStateException: no"},
      {{ChannelReply::kBusy, ""}, HandOver::kNotTaken, "is busy"},
      {{ChannelReply::kRefused, "its handler cannot be called"}, HandOver::kNotTaken,
       "refused what it was given: its handler cannot be called"},
  };
  const std::string name =
      "CartonUnitLaterStarts" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  AnsweringCalls calls;
  std::string problem;
  InstanceChannel* channel = ListenForLaterStarts(name, &calls, &problem);
  ASSERT_NE(channel, nullptr) << problem;
  for (const Case& c : cases) {
    {
      // The lock must be released before the hand-over: DeliverHandedOver takes it too, and would
      // otherwise wait for this thread while this thread waits for its answer. Clearing the
      // arguments keeps those of the case before from passing for new ones.
      std::lock_guard<std::mutex> hold(calls.lock);
      calls.answer = c.answer;
      calls.handedArguments.clear();
    }
    std::string said;
    EXPECT_EQ(HandOverArguments(name.c_str(), "/work/here", {"a file.txt", ""}, 10000, &said), c.handed) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    std::lock_guard<std::mutex> hold(calls.lock);
    EXPECT_EQ(calls.handedDirectory, "/work/here");
    EXPECT_EQ(calls.handedArguments, (std::vector<std::string>{"a file.txt", ""}));
  }
  CloseInstanceChannel(channel);
  std::string said;
  // Once the channel is closed nobody listens under the name, which is told apart from a copy that
  // is ending.
  EXPECT_EQ(HandOverArguments(name.c_str(), "/work/here", {}, 2000, &said), HandOver::kNoCopy) << said;
}

}  // namespace
