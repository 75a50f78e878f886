// Per-queue device information: round trips, corrupt files, hostile queue names.
#include "outside/driver-core/ATLCSDeviceInfoStorage.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Gives each test its own temporary root, with the storage folder two levels below it so that
// files landing outside that folder can be noticed.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orvane-devinfo-XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        root_ = tmpl;
        // Only the name is set; the folder does not exist yet. Tests that plant a file create it
        // first, the others depend on save() to do so.
        dir_ = root_ + "/state/DeviceInfo";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::set<std::string> filesIn(const std::string& dir) const {
        std::set<std::string> names;
        // directory_iterator throws on a missing folder; an empty set lets the comparison fail
        // normally instead.
        if (!std::filesystem::exists(dir)) return names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
    std::string root_, dir_;
};

TEST_F(StorageTest, RoundTripsDoublesStringsAndBinaryPropertyLists) {
    // A property list kept as raw bytes inside another one, which must come back byte for byte and
    // not be unpacked.
    platform::Data alignment = *platform::PropertyList::write(
        platform::Value(platform::Dictionary{{"offsets", platform::Array{1, -2, 3}}, {"version", 2}}),
        platform::PropertyList::Format::Binary);
    {
        auto storage = ATLCSDeviceInfoStorage::storageWithQueueName("QX90_Office", dir_);
        ASSERT_TRUE(storage);
        // The fraction .25 has an exact binary form, so the test can compare doubles for equality
        // after the round trip.
        storage->setObjectForDeviceStatusKey(819123456.25, "QzLastCanceledJobTimeStamp");
        storage->setString("black-and-color", "PenConfiguration");
        storage->setData(alignment, "QzPenAlignment");
        platform::Error error;
        ASSERT_TRUE(storage->save(&error)) << error.localizedDescription();
    }
    // The first storage object has been destroyed by now, so the values are checked through a
    // newly opened one.
    auto again = ATLCSDeviceInfoStorage::storageWithQueueName("QX90_Office", dir_);
    EXPECT_EQ(again->objectForDeviceStatusKey("QzLastCanceledJobTimeStamp").value_or(0).toDouble(), 819123456.25);
    EXPECT_TRUE(again->objectForDeviceStatusKey("QzLastCanceledJobTimeStamp")->isReal());
    EXPECT_EQ(again->stringForKey("PenConfiguration").value_or(""), "black-and-color");
    ASSERT_TRUE(again->dataForKey("QzPenAlignment"));
    EXPECT_EQ(*again->dataForKey("QzPenAlignment"), alignment);
    platform::PropertyList::Format format{};
    (void)platform::PropertyList::readFile(again->path(), nullptr, 1 << 20, &format);
    // Checks the format of the stored file itself, apart from the binary data nested in it.
    EXPECT_EQ(format, platform::PropertyList::Format::Binary);
    EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"QX90_Office.plist"})) << "no temporary file is left";
}

TEST_F(StorageTest, CorruptFileReadsAsEmptyAndTheNextSaveReplacesIt) {
    // Covers no bytes, unreadable bytes, input cut short in both formats, and a well-formed list
    // whose root has the wrong type.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"garbage", "\x01\x02 not a plist"},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
        {"array instead of dictionary", "<?xml version=\"1.0\"?><plist><array><string>a</string></array></plist>"},
        {"unterminated XML", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
    };
    std::filesystem::create_directories(dir_);
    for (const Case& c : cases) {
        std::string path = dir_ + "/Queue.plist";
        // Opening truncates the file saved by the previous round, and the temporary stream closes
        // at the end of the statement, so the bytes are on disk before the storage opens.
        std::ofstream(path, std::ios::binary) << c.bytes;
        auto storage = ATLCSDeviceInfoStorage::storageWithQueueName("Queue", dir_);
        ASSERT_TRUE(storage) << c.what;
        // Damage must not show as a failed open: the storage exists and is merely empty.
        EXPECT_TRUE(storage->allValues().empty()) << c.what;
        storage->setString("v", "k");
        ASSERT_TRUE(storage->save()) << c.what;
        EXPECT_EQ(ATLCSDeviceInfoStorage::storageWithQueueName("Queue", dir_)->stringForKey("k").value_or(""), "v")
            << c.what;
    }
}

TEST_F(StorageTest, HostileQueueNamesCannotLeaveTheStateFolder) {
    // Mixes parent paths, an absolute path, a leading dot or dash, spaces, non-ASCII letters, a
    // backslash and a name longer than the 120 characters allowed below.
    const std::string names[] = {"../../escaped", "..", ".", "/etc/passwd", "a/b", ".hidden", "-rf",
                                 "name with spaces", "Ünïcödé", "q\\x", std::string(300, 'L')};
    std::set<std::string> files;
    for (const std::string& name : names) {
        std::string file = ATLCSDeviceInfoStorage::fileNameForQueue(name);
        EXPECT_TRUE(platform::paths::isPlainName(file)) << name;
        EXPECT_NE(file[0], '.') << name;
        EXPECT_LE(file.size(), 120u) << name;
        files.insert(file);
        auto storage = ATLCSDeviceInfoStorage::storageWithQueueName(name, dir_);
        ASSERT_TRUE(storage) << name;
        storage->setString(name, "queue");
        ASSERT_TRUE(storage->save()) << name;
    }
    // The set drops duplicates, so two queue names mapped to one file would make it smaller than
    // the list.
    EXPECT_EQ(files.size(), std::size(names)) << "distinct queues keep distinct files";
    // Ties the two functions together: the names fileNameForQueue() returned must be just the
    // files that save() wrote.
    EXPECT_EQ(filesIn(dir_), files);
    // Together with the next check this shows that nothing was written in the folders above dir_.
    EXPECT_EQ(filesIn(root_), (std::set<std::string>{"state"}));
    EXPECT_EQ(filesIn(root_ + "/state"), (std::set<std::string>{"DeviceInfo"}));
    // An empty queue name is refused outright and gets no substitute file name.
    EXPECT_FALSE(ATLCSDeviceInfoStorage::storageWithQueueName("", dir_));
}

TEST_F(StorageTest, SaveReplacesASymlinkInsteadOfWritingThroughIt) {
    std::filesystem::create_directories(dir_);
    std::string victim = root_ + "/victim";
    std::ofstream(victim) << "keep me";
    // Puts the link at the very path the storage saves to, pointing at a file outside the folder.
    ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/Queue.plist").c_str()), 0);
    auto storage = ATLCSDeviceInfoStorage::storageWithQueueName("Queue", dir_);
    storage->setString("v", "k");
    ASSERT_TRUE(storage->save());
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
    struct stat st {};
    // lstat() looks at the entry itself. stat() would follow a remaining link to the victim, also
    // a regular file, and the check below would pass wrongly.
    ASSERT_EQ(::lstat((dir_ + "/Queue.plist").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
