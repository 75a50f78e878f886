// Model database and model-information speed: the compressed file system
// beside the plain one, warm lookups, and a cold open of Core's database.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/foundation/ADMSQLBufferFilter.h"
#include "core/foundation/ADMSQLCommand.h"
#include "core/foundation/ADMSQLConnection.h"
#include "core/foundation/ADMSQLObjectContext.h"
#include "core/foundation/ADMSQLiteBridgeVFS.h"
#include "core/modelinfo/ADMCommunicationInfo.h"
#include "core/modelinfo/ADMFunctionalInfo.h"
#include "core/modelinfo/ADMInfoSQLManager.h"
#include "core/modelinfo/ADMModelInfoImp.h"
#include "core/modelinfo/ADMPrivateModelInfoManager.h"
#include "core/plugins/ADMLibXMLParserImp.h"

namespace fs = std::filesystem;

namespace {

// Measures reading model data at three levels: SQL lookups by primary key, answers from
// model-information objects, and opening the core database to load one document. The two lookup
// runs share a scratch database that is built on first use and removed at exit; the others need
// the core resources and stop with an error if those are not found. This constant exists for its
// side effect: it sets the prefix variable during static initialization, before a benchmark runs,
// and the comma expression yields true. The 0 keeps a value already in the environment.
const bool kPrefixChosen = (::setenv("ORVANE_PREFIX", MODELINFO_BENCH_BINARY_DIR, 0), true);
constexpr int kRows = 5000;

// A plain database and its scrambled, gzipped copy, made once.
struct Databases {
    fs::path folder, plain, packed;
    Databases() {
        // The process id keeps two runs at the same time from sharing a folder.
        folder = fs::temp_directory_path() / ("modelinfo-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        plain = folder / "plain.sqlite";
        packed = folder / "packed.dmi";
        auto connection = std::make_shared<ADMSQLConnection>();
        connection->open(plain.string());
        ADMSQLCommand::create("CREATE TABLE t (id integer primary key, name text, XML text)", connection)->execute();
        // One transaction around all inserts; otherwise SQLite would commit each of the 5,000 rows
        // separately.
        ADMSQLCommand::create("BEGIN", connection)->execute();
        auto insert = ADMSQLCommand::create("INSERT INTO t VALUES (?, ?, ?)", connection);
        for (int i = 0; i < kRows; ++i) {
            // The statement is prepared once and reused, so it must be reset before new values are
            // bound. The bind calls take no index and follow the order of the placeholders: id,
            // name, XML.
            insert->reset();
            insert->bindInteger(i);
            insert->bindText("model " + std::to_string(i));
            insert->bindText("<?xml version='1.0'?><Model><Id>" + std::to_string(i) + "</Id>" + std::string(200, 'x') +
                             "</Model>");
            insert->execute();
        }
        ADMSQLCommand::create("COMMIT", connection)->execute();
        // Closed before the file is read back as plain bytes, so the copy is made from a finished
        // database.
        connection->close();

        std::ifstream in(plain, std::ios::binary);
        platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Scrambles the bytes in place before compression, so unpacking the file gives scrambled
        // pages, not a usable database. The plain file on disk is untouched.
        ADMSQLTextBufferFilter::create()->processBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
        // Level 9 is zlib's strongest compression; its extra time falls in the setup.
        gzFile gz = gzopen(packed.c_str(), "wb9");
        gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
        gzclose(gz);
        // Done before databases() first returns, so the VFS name is known when a lookup opens the
        // packed file.
        ADMSQLiteBridgeVFS::registerVFS();
    }
    ~Databases() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// A function-local static: the first lookup benchmark to run pays for the build outside its timed
// loop, and a run that filters out both lookups never builds it.
Databases& databases() {
    static Databases d;
    return d;
}

void lookups(benchmark::State& state, const fs::path& file, const char* vfs) {
    auto connection = std::make_shared<ADMSQLConnection>();
    if (!connection->connect(file.string(), vfs)) {
        state.SkipWithError("cannot open");
        return;
    }
    auto context = ADMSQLObjectContext::create(connection);
    auto select = ADMSQLCommand::create("SELECT XML FROM t WHERE id = ?", connection);
    // The fixed seed gives the compressed and the plain run the same sequence of ids. Both bounds
    // of the distribution are inclusive, so 0 to 4,999 matches the inserted rows exactly.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> id(0, kRows - 1);
    for (auto _ : state) {
        // Taken once per iteration, so the cost of locking is spread over 1,000 lookups.
        std::lock_guard<ADMSQLObjectContext> lock(*context);
        for (int i = 0; i < 1000; ++i) {
            select->reset();
            select->bindInteger(id(random));
            auto row = select->read();
            benchmark::DoNotOptimize(row);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// 1,000 random primary-key lookups per iteration on an open connection.
void BM_IndexedLookupsCompressed(benchmark::State& state) { lookups(state, databases().packed, kDMCompressedVFSName); }
void BM_IndexedLookupsPlain(benchmark::State& state) { lookups(state, databases().plain, nullptr); }
BENCHMARK(BM_IndexedLookupsCompressed);
BENCHMARK(BM_IndexedLookupsPlain);

// From a model-information object to an answer, caches warm.
void BM_WarmLookup(benchmark::State& state) {
    ADMLibXMLParserImp::registerClasses();
    auto manager = ADMModelInfoManager::sharedManager();
    if (!manager) return state.SkipWithError("core.dmi not found");
    auto info = manager->modelInfoWithModelName("Orvane QX90");
    for (auto _ : state) {
        auto functional = info->functionalInfo("com.qz.printer.status", "IP");
        auto services = functional->prefferedCommunicationInfosForProtocolName("HTTP");
        // front() requires a non-empty list, so the model's data must offer at least one entry for
        // HTTP.
        benchmark::DoNotOptimize(services.front()->implementorClassName());
        benchmark::DoNotOptimize(info->vendorName());
    }
}
BENCHMARK(BM_WarmLookup);

// A new model-information object answering while documents stay shared.
void BM_NewObjectLookup(benchmark::State& state) {
    ADMLibXMLParserImp::registerClasses();
    auto manager = ADMModelInfoManager::sharedManager();
    if (!manager) return state.SkipWithError("core.dmi not found");
    auto holder = manager->modelInfoWithModelName("Orvane QX90");
    // Asks once before timing so the first load is not measured. The holder stays alive through
    // the loop, which is what keeps the documents shared while each iteration makes and drops its
    // own object.
    holder->vendorName();
    for (auto _ : state) {
        auto info = manager->modelInfoWithModelName("Orvane QX90");
        benchmark::DoNotOptimize(info->vendorName());
    }
}
BENCHMARK(BM_NewObjectLookup);

// Opening Core's database and reading one document, nothing cached.
void BM_ColdOpen(benchmark::State& state) {
    const std::string base = ADMInfoSQLManager::coreResourceFolder() + "/core";
    for (auto _ : state) {
        // The back end is destroyed at the end of each iteration, so the next one has to open the
        // database again.
        auto backEnd = ADMInfoSQLManager::create(base);
        if (!backEnd) return state.SkipWithError("core.dmi not found");
        benchmark::DoNotOptimize(backEnd->loadDataForModel("ModelName/QX90"));
    }
}
BENCHMARK(BM_ColdOpen);

}  // namespace
