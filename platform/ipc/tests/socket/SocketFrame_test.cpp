// Socket frames: the length header, the body dictionary, and a decoder that refuses bad streams early.
#include "platform/ipc/SocketFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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

// Settings messages carry null to remove a key; it survives the frame, nested too.
TEST(SocketFrameTest, NullTravelsInArgumentsAndDictionaries) {
    SocketMessage m = sample();
    m.arguments = {Value(), Value(Dictionary{{"Removed", Value()}, {"Kept", Value(1)}}), Value(Array{Value(), Value(false)})};
    auto frame = encodeSocketMessage(m);
    ASSERT_TRUE(frame);
    const std::string_view body(reinterpret_cast<const char*>(frame->data()) + 4, frame->size() - 4);
    auto value = PropertyList::readIPC(body);
    ASSERT_TRUE(value);
    ASSERT_TRUE((*value)["Arguments"].array());
    EXPECT_EQ(*(*value)["Arguments"].array(), m.arguments);
    EXPECT_TRUE((*value)["Arguments"].array()->front().isNull());

    SocketFrameDecoder decoder;
    std::vector<SocketMessage> out;
    ASSERT_TRUE(decoder.feed(frame->data(), frame->size(), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].arguments, m.arguments);
}

TEST(SocketFrameTest, MessagesThatCannotBeWrittenAreRefused) {
    SocketMessage m = sample();
    m.arguments.push_back(Value(std::string("\xff\xfe", 2)));  // not UTF-8
    Error error;
    EXPECT_FALSE(encodeSocketMessage(m, &error));
    EXPECT_EQ(error.code(), kSocketBadFrameError);
}

namespace {

Data patterned(std::size_t n, std::uint8_t seed) {
    Data d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    return d;
}

// Feeds the stream in pieces of the given size through space()/commit(), recycling each
// decoded message the way a service does once its handler is done with it.
std::vector<SocketMessage> decodeInPieces(const Data& stream, std::size_t piece, bool recycle) {
    SocketFrameDecoder decoder;
    std::vector<SocketMessage> all;
    std::size_t at = 0;
    while (at < stream.size()) {
        auto [room, size] = decoder.space();
        if (!room) break;
        const std::size_t n = std::min({piece, size, stream.size() - at});
        std::memcpy(room, stream.data() + at, n);
        at += n;
        std::vector<SocketMessage> out;
        if (!decoder.commit(n, out)) break;
        for (auto& m : out) {
            all.push_back(m);
            if (recycle) decoder.recycle(m);
        }
    }
    return all;
}

// A binary property list from hand-encoded objects (one-byte references), laid out in
// the given order, with the offset table and trailer as the format defines them.
std::string handPlist(const std::vector<std::string>& objects, const std::vector<std::size_t>& order) {
    std::string out = "bplist00";
    std::vector<std::size_t> offsets(objects.size());
    for (std::size_t i : order) {
        offsets[i] = out.size();
        out += objects[i];
    }
    const std::size_t table = out.size();
    for (std::size_t o : offsets) {
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(o >> shift));
    }
    std::string trailer(32, '\0');
    trailer[6] = 4;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = static_cast<char>(objects.size());
    for (int i = 0; i < 8; ++i) trailer[24 + i] = static_cast<char>(static_cast<std::uint64_t>(table) >> (56 - 8 * i));
    return out + trailer;
}

std::string ascii(std::uint8_t marker, std::string_view s) { return std::string(1, static_cast<char>(marker | s.size())) + std::string(s); }

std::string dataObject(const Data& d) {
    std::string o{'\x4f', '\x12'};
    for (int shift : {24, 16, 8, 0}) o.push_back(static_cast<char>(d.size() >> shift));
    return o + std::string(d.begin(), d.end());
}

}  // namespace

// Bodies that start with a large data value have it received into its own buffer: the
// messages come out as encoded however the stream is cut, with buffers lent back between
// frames of the same, a smaller and a larger size, and with small frames in between.
TEST(SocketFrameTest, LargeValuesArriveWholeHoweverTheStreamIsCut) {
    std::vector<SocketMessage> sent;
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{1} << 20, (std::size_t{1} << 20) - 5, std::size_t{100},
                             (std::size_t{5} << 20) + 1, kSocketLeadDataSize}) {
        SocketMessage m = sample();
        m.serial = sent.size() + 1;
        m.arguments = {Value(Dictionary{{"Data", patterned(size, static_cast<std::uint8_t>(size + sent.size()))},
                                        {"Deadline", Value(12.5)}}),
                       Value(Data(3, 7)), Value("after")};
        sent.push_back(m);
    }
    Data stream;
    for (const auto& m : sent) {
        auto f = encodeSocketMessage(m);
        ASSERT_TRUE(f);
        // The large value leads the body: "bplist00", then its data marker with a count.
        const bool large = m.arguments[0].dictionary()->find("Data")->data()->size() >= kSocketLeadDataSize;
        EXPECT_EQ(large, std::memcmp(f->data() + 4, "bplist00\x4f", 9) == 0) << m.serial;
        stream.insert(stream.end(), f->begin(), f->end());
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{17}, std::size_t{4099}, stream.size()}) {
        for (bool recycle : {false, true}) {
            const auto got = decodeInPieces(stream, piece, recycle);
            ASSERT_EQ(got.size(), sent.size()) << piece;
            for (std::size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(got[i].serial, sent[i].serial) << piece;
                EXPECT_TRUE(got[i].arguments == sent[i].arguments) << "piece " << piece << " message " << i;
            }
        }
    }
}

// Bodies that start with a large data value but are laid out otherwise (a shared value,
// an object inside the value's bytes, a trailer out of place) decode exactly as the same
// body read whole.
TEST(SocketFrameTest, LeadValueBodiesOfOtherWritersDecodeAsReadWhole) {
    Data payload = patterned(100u << 10, 3);
    // Bytes inside the payload that also form an integer object (0x10 0x05).
    payload[10] = 0x10;
    payload[11] = 0x05;
    const std::vector<std::string> base = {
        "\xd4\x01\x02\x03\x04\x05\x06\x07\x08", ascii(0x50, "Kind"), ascii(0x50, "Serial"), ascii(0x50, "Member"),
        ascii(0x50, "Arguments"), ascii(0x50, "request"), std::string("\x10\x01", 2), ascii(0x50, "m"),
        "", dataObject(payload)};
    const std::vector<std::size_t> leadFirst = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        std::string body;
    };
    std::vector<Case> cases;
    {
        auto objects = base;
        objects[8] = "\xa2\x09\x09";  // one value referenced twice
        cases.push_back({"shared", handPlist(objects, leadFirst)});
    }
    {
        auto objects = base;
        objects[8] = "\xa2\x09\x0a";
        objects.push_back("");  // object 10 placed inside the payload by hand below
        std::string body = handPlist(objects, leadFirst);
        // Point object 10's offset at the integer inside the payload: 8 + 6 + 10.
        const std::size_t table = body.size() - 32 - objects.size() * 4;
        const std::size_t inside = 8 + 6 + 10;
        for (int i = 0; i < 4; ++i) body[table + 40 + static_cast<std::size_t>(i)] = static_cast<char>(inside >> (24 - 8 * i));
        cases.push_back({"object inside the value", body});
    }
    {
        auto objects = base;
        objects[8] = "\xa1\x09";
        std::string body = handPlist(objects, leadFirst);
        body[body.size() - 1] = 9;  // the offset table "inside" the value
        cases.push_back({"table inside the value", body});
    }
    {
        auto objects = base;
        objects[8] = "\xa1\x09";
        cases.push_back({"no trailer room", handPlist(objects, leadFirst).substr(0, 8 + 6 + payload.size() + 20)});
    }
    {
        auto objects = base;
        objects[8] = std::string("\xaf\x11\x03\xe8", 4) + std::string(1000, '\x09');  // referenced 1000 times
        cases.push_back({"shared past what a frame could carry", handPlist(objects, leadFirst)});
    }
    for (const auto& c : cases) {
        Error wholeError;
        const auto whole = decodeSocketMessageBody(c.body, &wholeError);
        const auto got = decodeInPieces(frameOf(c.body), 4096, false);
        if (!whole) {
            EXPECT_TRUE(got.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_TRUE(got[0].arguments == whole->arguments) << c.what;
    }
    // A thousand references to 100 KiB would make 100 MB of copies: refused either way.
    EXPECT_FALSE(decodeSocketMessageBody(cases.back().body));
    EXPECT_TRUE(decodeInPieces(frameOf(cases.back().body), 4096, false).empty());
    // The shared value reads whole as two copies of the payload.
    const auto shared = decodeSocketMessageBody(cases[0].body);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->arguments, (Array{Value(payload), Value(payload)}));
}
