// Socket frames: the length header, the body dictionary, and a decoder that refuses bad streams early.
#include "platform/ipc/SocketFrame.h"

#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.h"

using namespace platform;
using namespace platform::ipc;

namespace {

SocketMessage sample() {
    SocketMessage m;
    m.kind = SocketMessageKind::Request;
    m.serial = 42;
    m.member = "readDataUpToLength:untilDate:completion:";
    m.arguments = {Value(4096), Value(Date{1000.5}), Value(Data{0, 1, 2, 255}), Value("Bücher ✓"),
                   Value(Dictionary{{"DMErrorCode", Value(2)}, {"State", Value(1)}}), Value(true)};
    return m;
}

Data frameOf(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    Data d;
    d.reserve(4 + body.size());
    for (int shift : {24, 16, 8, 0}) d.push_back(static_cast<std::uint8_t>(n >> shift));
    for (char c : body) d.push_back(static_cast<std::uint8_t>(c));
    return d;
}

Data plistFrame(const Value& v) {
    auto body = PropertyList::write(v, PropertyList::Format::Binary);
    return frameOf(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
}

}  // namespace

TEST(SocketFrameTest, FrameIsABigEndianLengthAndABinaryPlistDictionary) {
    auto frame = encodeSocketMessage(sample());
    ASSERT_TRUE(frame);
    ASSERT_GT(frame->size(), 4u);
    const std::uint32_t declared = (std::uint32_t{(*frame)[0]} << 24) | (std::uint32_t{(*frame)[1]} << 16) |
                                   (std::uint32_t{(*frame)[2]} << 8) | (*frame)[3];
    EXPECT_EQ(declared, frame->size() - 4);
    const std::string_view body(reinterpret_cast<const char*>(frame->data()) + 4, frame->size() - 4);
    EXPECT_EQ(body.substr(0, 8), "bplist00");
    auto value = PropertyList::read(body);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["Kind"], Value("request"));
    EXPECT_EQ((*value)["Serial"], Value(42));
    EXPECT_EQ((*value)["Member"], Value("readDataUpToLength:untilDate:completion:"));
    ASSERT_TRUE((*value)["Arguments"].array());
    EXPECT_EQ(*(*value)["Arguments"].array(), sample().arguments);
    EXPECT_TRUE((*value)["Arguments"].array()->back().isBool());
}

TEST(SocketFrameTest, DecoderReassemblesFramesSplitAnywhere) {
    Data stream;
    for (auto kind : {SocketMessageKind::Request, SocketMessageKind::OneWay, SocketMessageKind::Reply,
                      SocketMessageKind::Callback}) {
        SocketMessage m = sample();
        m.kind = kind;
        auto f = encodeSocketMessage(m);
        stream.insert(stream.end(), f->begin(), f->end());
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        SocketFrameDecoder decoder;
        std::vector<SocketMessage> out;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(decoder.feed(stream.data() + at, std::min(piece, stream.size() - at), out)) << piece;
        }
        ASSERT_EQ(out.size(), 4u) << piece;
        EXPECT_EQ(out[2].kind, SocketMessageKind::Reply);
        EXPECT_EQ(out[3].kind, SocketMessageKind::Callback);
        EXPECT_EQ(out[3].arguments, sample().arguments);
        EXPECT_EQ(out[3].serial, 42u);
        EXPECT_EQ(decoder.bytesWanted(), 4u);
    }
}

TEST(SocketFrameTest, BadStreamsFailWithABadFrameError) {
    Dictionary good{{"Kind", Value("request")}, {"Serial", Value(1)}, {"Member", Value("m")},
                    {"Arguments", Value(Array{})}};
    auto with = [&](std::string_view key, Value v) {
        Dictionary d = good;
        if (v.isNull()) {
            d.erase(key);
        } else {
            d.set(std::string(key), std::move(v));
        }
        return plistFrame(Value(d));
    };
    const struct {
        const char* what;
        Data bytes;
    } cases[] = {
        {"zero length", Data{0, 0, 0, 0}},
        {"length over 64 MiB", Data{0x04, 0x00, 0x00, 0x01}},
        {"length of 4 GiB", Data{0xff, 0xff, 0xff, 0xff}},
        {"body not a plist", frameOf("hello, world")},
        {"truncated binary plist", frameOf(std::string_view("bplist00\xd0\x08", 10))},
        {"body an array", plistFrame(Value(Array{Value(1)}))},
        {"no kind", with("Kind", Value())},
        {"unknown kind", with("Kind", Value("shout"))},
        {"kind a number", with("Kind", Value(1))},
        {"negative serial", with("Serial", Value(-1))},
        {"arguments not an array", with("Arguments", Value("x"))},
        {"no member", with("Member", Value())},
    };
    for (const auto& c : cases) {
        SocketFrameDecoder decoder;
        std::vector<SocketMessage> out;
        Error error;
        EXPECT_FALSE(decoder.feed(c.bytes.data(), c.bytes.size(), out, &error)) << c.what;
        EXPECT_EQ(error.domain(), kSocketErrorDomain) << c.what;
        EXPECT_EQ(error.code(), kSocketBadFrameError) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        // A spent decoder stays spent, even for good bytes.
        auto f = with("Member", Value("m"));
        EXPECT_FALSE(decoder.feed(f.data(), f.size(), out)) << c.what;
    }
}

TEST(SocketFrameTest, OversizeLengthFailsBeforeAnyBodyArrives) {
    SocketFrameDecoder decoder;
    std::vector<SocketMessage> out;
    const std::uint8_t header[] = {0x04, 0x00, 0x00, 0x01};
    EXPECT_TRUE(decoder.feed(header, 3, out));
    EXPECT_FALSE(decoder.feed(header + 3, 1, out));
}

TEST(SocketFrameTest, MessagesThatCannotBeWrittenAreRefused) {
    SocketMessage m = sample();
    m.arguments.push_back(Value(std::string("\xff\xfe", 2)));  // not UTF-8
    Error error;
    EXPECT_FALSE(encodeSocketMessage(m, &error));
    EXPECT_EQ(error.code(), kSocketBadFrameError);
}
