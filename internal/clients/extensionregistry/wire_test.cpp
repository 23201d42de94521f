/*
 * Tests ReadFirstValue's error texts and byte counts, the lenient record decoding done through
 * DecodeBody and JsonDecoder, and the escaping of marshalled bodies. DecodeRec fills a Rec with
 * one setter per field, showing the order in which the first problem is chosen.
 */
#include "internal/clients/extensionregistry/wire.h"

#include <gtest/gtest.h>

namespace {
namespace er = internal::clients::extensionregistry;

TEST(WireTest, FirstValueAsAStreamReadsIt) {
  struct Case {
    std::string body;
    bool ok;
    std::string error;
    std::size_t read;
  };
  // Has no '<' at offset 0, so the failure shows in the first piece, and the read is 512 of its
  // 2013 bytes.
  std::string html = "<html>" + std::string(2000, 'x') + "</html>";
  // The value ends at 607, and PiecesUpTo(606, 607) is capped at the body's size.
  std::string padded = std::string(600, ' ') + "{\"a\":1}";
  std::vector<Case> cases = {
      {"", false, "EOF", 0},
      {"  \n", false, "EOF", 3},
      {"{\"a\":1}", true, "", 7},
      {"{\"a\":1} trailing <html>", true, "", 23},
      {"[1,2]\n[3]", true, "", 9},
      {"{\"a\":", false, "unexpected EOF", 5},
      {"\"open", false, "unexpected EOF", 5},
      {html, false, "invalid character '<' looking for beginning of value", 512},
      {padded, true, "", padded.size()},
      {"{\"a\" 1}", false, "", 7},
      {"nul", false, "", 3},
  };
  for (const auto& c : cases) {
    er::FirstValue f = er::ReadFirstValue(c.body);
    EXPECT_EQ(f.value.has_value(), c.ok) << c.body.substr(0, 40);
    if (!c.error.empty()) {
      EXPECT_EQ(f.error, c.error) << c.body.substr(0, 40);
    }
    if (!c.ok) {
      EXPECT_FALSE(f.error.empty());
    }
    EXPECT_EQ(f.read, c.read) << c.body.substr(0, 40);
  }
}

struct Rec {
  std::string name;
  std::int64_t count = 0;
  bool flag = false;
  std::optional<bool> maybe;
  std::vector<std::string> list;
  std::optional<std::vector<std::string>> opt;
  platform::timefmt::Time at;
};

platform::Status DecodeRec(std::string_view body, Rec& r) {
  return er::DecodeBody(body, "Rec", r, [](er::JsonDecoder& d, const er::Json& j, Rec& out) {
    // An empty key makes a non-object body report the record type "Rec".
    if (!d.Object(&j, "")) return;
    d.Text(er::JsonDecoder::Field(j, "name"), "name", out.name);
    d.Int(er::JsonDecoder::Field(j, "count"), "count", out.count);
    d.Bool(er::JsonDecoder::Field(j, "flag"), "flag", out.flag);
    d.OptBool(er::JsonDecoder::Field(j, "maybe"), "maybe", out.maybe);
    d.TextList(er::JsonDecoder::Field(j, "list"), "list", out.list);
    d.OptTextList(er::JsonDecoder::Field(j, "opt"), "opt", out.opt);
    d.Time(er::JsonDecoder::Field(j, "at"), "at", out.at);
  });
}

TEST(WireTest, LenientDecoding) {
  Rec r;
  // "NAME" matches name ignoring case, "extra" is ignored, and "opt":[] gives a present empty
  // list.
  ASSERT_TRUE(DecodeRec(R"({"NAME":"n","count":3,"flag":true,"extra":{"x":1},"list":["a"],"opt":[],
                           "at":"2024-05-01T10:00:00+02:00"})",
                        r));
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.count, 3);
  EXPECT_TRUE(r.flag);
  EXPECT_FALSE(r.maybe.has_value());
  EXPECT_EQ(r.list, std::vector<std::string>{"a"});
  ASSERT_TRUE(r.opt.has_value());
  EXPECT_TRUE(r.opt->empty());
  // The +02:00 offset is 2 × 3600 = 7200 seconds.
  EXPECT_EQ(r.at.offset, 7200);

  Rec n;
  n.name = "keep";
  // A null name keeps "keep", and maybe:false is still recorded as present.
  ASSERT_TRUE(DecodeRec(R"({"name":null,"maybe":false,"list":null})", n));
  EXPECT_EQ(n.name, "keep");
  ASSERT_TRUE(n.maybe.has_value());
  EXPECT_FALSE(*n.maybe);

  // A wrong type is reported, and the other fields are still decoded.
  Rec w;
  // Count is noted first. Flag's mismatch comes later and is dropped by Note, yet name is still
  // set.
  auto st = DecodeRec(R"({"count":"3","name":"after","flag":1})", w);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "json: cannot unmarshal string into field Rec.count of type int");
  EXPECT_EQ(w.name, "after");

  Rec f;
  st = DecodeRec(R"({"count":1.5})", f);
  ASSERT_FALSE(st);
  // The number's own text appears in the message.
  EXPECT_EQ(st.error().Text(), "json: cannot unmarshal number 1.5 into field Rec.count of type int");

  Rec t;
  EXPECT_FALSE(DecodeRec(R"({"at":"yesterday"})", t));
  Rec a;
  st = DecodeRec("[1]", a);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "json: cannot unmarshal array into value of type Rec");
  Rec e;
  st = DecodeRec("", e);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "EOF");
}

TEST(WireTest, BodiesWithGoEscapes) {
  er::Json o = er::Json::object();
  o["a"] = "<b>&";
  o["n"] = nullptr;
  EXPECT_EQ(er::MarshalBody(o), R"({"a":"\u003cb\u003e\u0026","n":null})");
  EXPECT_EQ(er::EncodeBody(o), std::string(R"({"a":"\u003cb\u003e\u0026","n":null})") + "\n");
}

}  // namespace
