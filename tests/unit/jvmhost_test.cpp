#include "jvmhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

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

TEST(JvmInitArgs, FixedOptionsFirstThenTheElementsBeforeTheSeparator) {
  Line none({u"app", u"-Xmx512m", u"a"});
  JavaVMInitArgs args = BuildJvmInitArgs("App.jar", none.Split());
  EXPECT_EQ(args.version, JNI_VERSION_10);
  EXPECT_EQ(args.ignoreUnrecognized, JNI_FALSE);
  EXPECT_EQ(Options(args), (std::vector<std::string>{"-Djava.class.path=App.jar", "-Djava.home=jre"}));

  Line some({u"app", u"x", u"", u"---", u"y"});
  EXPECT_EQ(Options(BuildJvmInitArgs("App.jar", some.Split())),
            (std::vector<std::string>{"-Djava.class.path=App.jar", "-Djava.home=jre", "x", ""}));

  Line alone({u"app", u"---"});
  EXPECT_EQ(BuildJvmInitArgs("App.jar", alone.Split()).nOptions, 2);
}

TEST(JvmInitArgs, PackedOptionsComeAfterTheRuntimeHomeAndBeforeTheTypedOnes) {
  Line typed({u"app", u"-Dwho=typed", u"---", u"arg"});
  EXPECT_EQ(Options(BuildJvmInitArgs("App.jar", typed.Split(), {"-Dwho=packed", "-Xss2m"})),
            (std::vector<std::string>{"-Djava.class.path=App.jar", "-Djava.home=jre", "-Dwho=packed", "-Xss2m",
                                      "-Dwho=typed"}));
  Line none({u"app", u"a"});
  EXPECT_EQ(Options(BuildJvmInitArgs("App.jar", none.Split(), {"-Dp=1"})),
            (std::vector<std::string>{"-Djava.class.path=App.jar", "-Djava.home=jre", "-Dp=1"}));
}

TEST(JvmInitArgs, OptionTextConversion) {
  Line line({u"app", u"-Dx=caf\u00e9", u"-Dy=\u65e5\u672c", u"---"});
  JavaVMInitArgs args = BuildJvmInitArgs("App.jar", line.Split());
#ifdef _WIN32
  EXPECT_STREQ(args.options[2].optionString, "-Dx=caf\xe9");
  // The conversion stops at the first character it cannot take; the rest is zero.
  const char* cut = args.options[3].optionString;
  EXPECT_STREQ(cut, "-Dy=");
  for (std::size_t i = 0; i <= 4 * 6; ++i) EXPECT_EQ(cut[i] == 0, i >= 4) << i;
#else
  EXPECT_STREQ(args.options[2].optionString, "-Dx=caf\xc3\xa9");
  EXPECT_STREQ(args.options[3].optionString, "-Dy=\xe6\x97\xa5\xe6\x9c\xac");
#endif
}

TEST(LaunchExe, PublishesTheModulePath) {
  SetLaunchExe("/some/where/app launcher");
  ASSERT_NE(GetEnvironmentValue("LaunchEXE"), nullptr);
  EXPECT_STREQ(GetEnvironmentValue("LaunchEXE"), "/some/where/app launcher");
}

}  // namespace
