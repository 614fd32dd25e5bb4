/*
 * Fixes the behaviour of the YAML reader and writer that the settings and composition tests build
 * on. Plain scalars are typed by their spelling, while quoted ones stay text. Parsing keeps key
 * order, accepts standard tags, refuses others and reports the position of a syntax error. The
 * final test sends one tree through dump and parse, tying both directions to the same typing
 * rules.
 */
#include "app/yaml_io.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sarvik::yaml {
namespace {

struct PlainCase {
  const char* text;
  Value expected;
};

TEST(YamlPlainScalars, TypedAsYaml11Loaders) {
  // Spellings decide the type: 0x1F is 16 + 15 = 31, a leading zero means octal so 010 is 8, and
  // 0b101 is 4 + 1 = 5. 1e5 stays text because it lacks a dot, tRUE because its case is mixed, and
  // 12:30 is not turned into a base-60 number.
  const PlainCase cases[] = {
      {"true", Value(true)},   {"True", Value(true)},   {"TRUE", Value(true)},  {"yes", Value(true)},
      {"On", Value(true)},     {"off", Value(false)},   {"NO", Value(false)},   {"False", Value(false)},
      {"~", Value()},          {"null", Value()},       {"NULL", Value()},      {"", Value()},
      {"42", Value(42)},       {"-7", Value(-7)},       {"1_000", Value(1000)}, {"0x1F", Value(31)},
      {"010", Value(8)},       {"0b101", Value(5)},     {"0.75", Value(0.75)},  {"1.", Value(1.0)},
      {"-2.5e+3", Value(-2500.0)}, {"1.7.0", Value("1.7.0")}, {"127.0.0.1:5555", Value("127.0.0.1:5555")},
      {"1e5", Value("1e5")},   {"tRUE", Value("tRUE")}, {"12:30", Value("12:30")}, {"abc", Value("abc")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(type_plain_scalar(c.text), c.expected) << c.text;
  }
  EXPECT_TRUE(std::isinf(type_plain_scalar(".inf").as_double()));
  // NaN never compares equal to itself, so it cannot be a row in the equality table above.
  EXPECT_TRUE(std::isnan(type_plain_scalar(".NaN").as_double()));
}

TEST(YamlParse, QuotedScalarsStayText) {
  Value v = parse("a: \"true\"\nb: '15'\nc: \"\"\nd: 15\n");
  EXPECT_EQ(*v.find("a"), Value("true"));
  EXPECT_EQ(*v.find("b"), Value("15"));
  EXPECT_EQ(*v.find("c"), Value(""));
  EXPECT_EQ(*v.find("d"), Value(15));
}

TEST(YamlParse, KeepsKeyOrderAndNesting) {
  Value v = parse("z: 1\na:\n  y: [1, two]\n  x: {k: v}\nm: \"o'zbek — ✓\"\nempty:\n");
  EXPECT_EQ(v.as_map().keys(), (std::vector<std::string>{"z", "a", "m", "empty"}));
  EXPECT_EQ(v.find_path("a.y")->as_list().size(), 2u);
  EXPECT_EQ(v.find_path("a.x.k")->as_string(), "v");
  EXPECT_EQ(v.find("m")->as_string(), "o'zbek — ✓");
  EXPECT_TRUE(v.find("empty")->is_null());
}

TEST(YamlParse, RefusesLanguageTags) {
  EXPECT_THROW(parse("a: !!python/object:os.system ls\n"), YamlError);
  EXPECT_THROW(parse("a: !custom 1\n"), YamlError);
  // A standard tag overrides the typing by spelling: the same 12 becomes text under one tag and a
  // floating-point number under the other.
  EXPECT_EQ(parse("a: !!str 12\n").find("a")->as_string(), "12");
  EXPECT_EQ(*parse("a: !!float 12\n").find("a"), Value(12.0));
}

TEST(YamlParse, ErrorNamesLineAndColumn) {
  try {
    parse("a: 1\nb: [1, 2\nc: 3\n", "cfg.yaml");
    // Without this, a parse that succeeds would skip the catch block and the test would pass with
    // nothing checked.
    FAIL() << "no error";
  } catch (const YamlError& e) {
    EXPECT_EQ(e.source(), "cfg.yaml");
    EXPECT_GE(e.line(), 2);
    EXPECT_GT(e.column(), 0);
    EXPECT_NE(std::string(e.what()).find("cfg.yaml:"), std::string::npos);
  }
}

TEST(YamlParse, EmptyDocumentIsNull) {
  EXPECT_TRUE(parse("").is_null());
  EXPECT_TRUE(parse("# only a comment\n").is_null());
}

TEST(YamlDump, RoundTripsTypesOrderAndUnicode) {
  // Several entries would change type if written carelessly: the texts true and 15 need quotes,
  // "a: b" would read as a map, and 1e16 without a dot would come back as text.
  Value v = Value::map({{"version", "1.7.0"},
                        {"serial", ""},
                        {"flag_text", "true"},
                        {"num_text", "15"},
                        {"n", 15},
                        {"f", 0.1},
                        {"big", 1e16},
                        {"b", false},
                        {"nil", Value()},
                        {"uz", "Avto-qo'shilgan — ✓"},
                        {"colon", "a: b"},
                        {"list", Value::list({"ring", 2, Value::map({{"k", 1}, {"j", "x"}})})},
                        {"empty_list", Value::list()},
                        {"empty_map", Value::map()},
                        {"nested", Value::map({{"inner", Value::map({{"deep", 1}})}})}});
  std::string text = dump(v);
  EXPECT_NE(text.find("uz: Avto-qo'shilgan — ✓"), std::string::npos) << text;
  EXPECT_EQ(parse(text), v) << text;
}

}  // namespace
}  // namespace sarvik::yaml
