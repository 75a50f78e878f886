// Known-answer vectors of the ciphers and digests.
#include "core/modelinfo/ADMSecureData.h"

#include <gtest/gtest.h>

#include <nettle/arcfour.h>
#include <nettle/des.h>

using platform::Data;

namespace {
// Reads two digits at a time, so "0123" gives the bytes 0x01 and 0x23. An odd digit at the end is
// dropped, because a pair needs i + 1 inside the text. A pair that does not start like a number
// makes std::stoi throw, which fails the test.
Data hex(const std::string& text) {
    Data out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}
Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }
}  // namespace

TEST(SecureDataTest, DigestsMatchKnownAnswers) {
    const ADMSecureData secure;
    const struct {
        std::string input, md5, sha1;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
    };
    for (const auto& c : cases) {
        // MD5 comes back as bytes and needs hexString, whose false argument must give lower case
        // to match the table. SHA-1 already comes back as text.
        EXPECT_EQ(ADMSecureData::hexString(secure.MD5DataForData(bytes(c.input)), false), c.md5);
        EXPECT_EQ(secure.SHA1HashForString(c.input), c.sha1);
    }
}

TEST(SecureDataTest, MD5FoldOfEmptyDataXorsTheDigestHalves) {
    // d41d8cd98f00b204 e9800998ecf8427e, each half read little-endian.
    const std::uint64_t low = 0x04b2008fd98c1dd4ULL, high = 0x7e42f8ec980980e9ULL;
    // The expected fold is 0x7af0f86341859d3d. Reading the halves big-endian would give the same
    // bytes in reverse order and fail here.
    EXPECT_EQ(ADMSecureData().MD5HashForData({}), low ^ high);
    EXPECT_NE(ADMSecureData().MD5HashForData({}), 0u);
}

TEST(SecureDataTest, TripleDESAndRC4PrimitivesMatchKnownAnswers) {
    // NIST SP 800-67 example: three keys, ECB, three blocks.
    des3_ctx des;
    const Data key = hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    // des3_set_key takes no length and reads 24 bytes, so a shorter key has to stop the test here.
    ASSERT_EQ(key.size(), 24u);
    des3_set_key(&des, key.data());
    const Data plain = bytes("The qufck brown fox jump");
    Data cipher(plain.size());
    // Each call handles a single 8-byte block, and nothing is carried from one block to the next.
    // The text is exactly 24 bytes long, so no padding is needed.
    for (std::size_t i = 0; i < plain.size(); i += 8) des3_encrypt(&des, 8, cipher.data() + i, plain.data() + i);
    EXPECT_EQ(ADMSecureData::hexString(cipher, true), "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900");

    arcfour_ctx rc4;
    const Data rc4Key = bytes("Key");
    arcfour_set_key(&rc4, rc4Key.size(), rc4Key.data());
    const Data text = bytes("Plaintext");
    Data out(text.size());
    arcfour_crypt(&rc4, text.size(), out.data(), text.data());
    EXPECT_EQ(ADMSecureData::hexString(out, true), "BBF316E8D940AF0AD3");
}

TEST(SecureDataTest, BuiltInCiphersRoundTripAndPadToWholeBlocks) {
    const ADMSecureData secure;
    // The lengths lie on both sides of the 8-byte block: 7 bytes encrypt to 8, 8 bytes to 16 and
    // 100 bytes to 104.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 100u}) {
        const Data plain(length, 0x5a);
        auto des = secure.encryptData(plain, kDMCipherTripleDES);
        ASSERT_TRUE(des);
        EXPECT_EQ(des->size(), (length / 8 + 1) * 8) << "PKCS#5 always pads";
        EXPECT_EQ(secure.decryptData(*des, kDMCipherTripleDES), plain);
        auto rc4 = secure.encryptData(plain, kDMCipherRC4);
        ASSERT_TRUE(rc4);
        EXPECT_EQ(rc4->size(), length);
        // Decrypting under the other RC4 number passes only if both numbers lead to the same key
        // stream.
        EXPECT_EQ(secure.decryptData(*rc4, kDMCipherRC4Alt), plain);
    }
    EXPECT_FALSE(secure.encryptData(bytes("x"), 3));
    // Seven bytes are not a whole number of 8-byte blocks, so there is nothing to decrypt.
    EXPECT_FALSE(secure.decryptData(Data(7, 1), kDMCipherTripleDES));
    // The same component always gets the same file name, and it is upper-case hex.
    auto name = secure.encryptData(bytes("modelname"), kDMCipherTripleDES);
    // Two separate encryptions can agree only if no random salt or initial vector goes into them.
    EXPECT_EQ(ADMSecureData::hexString(*name, true), ADMSecureData::hexString(*secure.encryptData(bytes("modelname"), kDMCipherTripleDES), true));
}
