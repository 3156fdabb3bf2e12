// Cost of filling a layout, against the number of entries:
// - InsertDirW of a prepared tree of files spread over folders (100 files a folder) must
//   grow linearly: 50,000 / 100,000 / 200,000 files in 500 / 1,000 / 2,000 folders;
// - adding many files to one folder must not be quadratic (the duplicate lookup is
//   indexed), both from a source folder and as memory files;
// - the memory an entry costs beyond the text of its names;
// - preparing the layout (sorts included) of one large folder and of many folders, and of a
//   source tree with Rock Ridge off and on.
//
// The trees are made once under $TMPDIR/morvik-bench (kept between runs, since making
// 200,000 files takes longer than adding them) with empty files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr ? tmp : "/tmp") / "morvik-bench";
}

void Touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// A tree of `folders` folders (ten at the top, the rest below them) holding `files` files
// in all, with names of realistic length. Made once; a marker file says it is complete.
fs::path PreparedTree(int64_t files, int64_t folders) {
  const fs::path root = BenchRoot() / ("tree-" + std::to_string(files) + "-" + std::to_string(folders));
  if (fs::exists(root / ".complete")) return root;
  fs::remove_all(root);
  for (int64_t d = 0; d < folders; ++d) {
    const fs::path dir = root / ("group " + std::to_string(d % 10)) / ("Holiday photos " + std::to_string(d));
    fs::create_directories(dir);
    for (int64_t f = d; f < files; f += folders) Touch(dir / ("IMG_" + std::to_string(100000 + f) + " edited.jpg"));
  }
  Touch(root / ".complete");
  return root;
}

fs::path PreparedFlatFolder(int64_t files) { return PreparedTree(files, 1); }

// Times `fill` on a fresh layout per iteration; freeing the layout is not part of it.
template <typename Fill>
void MeasureFill(benchmark::State& state, Fill fill) {
  for (auto _ : state) {
    kbp::TKilnBurnerPro burner(nullptr);
    burner.ClearAll();
    if (!fill(burner)) state.SkipWithError("adding failed");
    benchmark::DoNotOptimize(burner.FileCount());
    state.PauseTiming();
    burner.ClearAll();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void AddTree(benchmark::State& state, const fs::path& root) {
  const std::u16string source = platform::SystemToWide(root.string());
  MeasureFill(state, [&](kbp::TKilnBurnerPro& burner) {
    return burner.InsertDirW(u"\\", source, u"*.jpg", true, false) != nullptr;
  });
}

void BM_InsertDirTree(benchmark::State& state) {
  AddTree(state, PreparedTree(state.range(0), state.range(1)));
}
BENCHMARK(BM_InsertDirTree)
    ->Args({50000, 500})
    ->Args({100000, 1000})
    ->Args({200000, 2000})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// 12,500, 25,000 and 50,000 files in one folder, fitted against O(N).
void OneFolderSizes(benchmark::internal::Benchmark* b) {
  b->Arg(12500)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

void BM_InsertDirOneFolder(benchmark::State& state) { AddTree(state, PreparedFlatFolder(state.range(0))); }
BENCHMARK(BM_InsertDirOneFolder)->Apply(OneFolderSizes);

// The same folder file by file: each InsertFileW looks its source up alone, and the
// folder's generated 8.3 names must not be worked out again for every file.
void BM_InsertFileOneFolder(benchmark::State& state) {
  const fs::path root = PreparedFlatFolder(state.range(0));
  std::vector<std::u16string> sources;
  for (const auto& group : fs::directory_iterator(root)) {
    if (!group.is_directory()) continue;
    for (const auto& folder : fs::directory_iterator(group.path())) {
      for (const auto& file : fs::directory_iterator(folder.path())) {
        sources.push_back(platform::SystemToWide(file.path().string()));
      }
    }
  }
  MeasureFill(state, [&](kbp::TKilnBurnerPro& burner) {
    return std::all_of(sources.begin(), sources.end(), [&](const std::u16string& source) {
      return burner.InsertFileW(u"\\", source) != nullptr;
    });
  });
}
BENCHMARK(BM_InsertFileOneFolder)->Apply(OneFolderSizes);

kbp::WIN32_FIND_DATAW MemoryFile(int64_t i) {
  kbp::WIN32_FIND_DATAW fd;
  fd.dwFileAttributes = 0x80;
  kbp::CopyToFixed(fd.cFileName, 260, platform::Utf8ToWide("Scan " + std::to_string(i) + ".tiff"));
  fd.nFileSizeLow = 1000;
  return fd;
}

void BM_MemoryFilesOneFolder(benchmark::State& state) {
  MeasureFill(state, [&](kbp::TKilnBurnerPro& burner) {
    for (int64_t i = 0; i < state.range(0); ++i) {
      if (burner.InsertMemoryFileW(u"\\", MemoryFile(i), nullptr) == nullptr) return false;
    }
    return true;
  });
}
BENCHMARK(BM_MemoryFilesOneFolder)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Preparation of a layout with Joliet and the UDF bridge on: ordering the folders for the
// path tables, sorting every folder's list, sizing and placing everything. Filling is not
// timed. One folder of many files (below the root) stresses the list sort; many folders the
// path-table order. Files are added in reverse name order, so every sort has work to do.
void MeasurePrepare(benchmark::State& state, int64_t folders) {
  for (auto _ : state) {
    state.PauseTiming();
    kbp::TKilnBurnerPro burner(nullptr);
    burner.ClearAll();
    burner.SetUDFBridge(true);
    std::vector<std::u16string> destinations{u"\\"};
    for (int64_t d = 1; d < folders; ++d) {
      const std::u16string name = platform::Utf8ToWide("Holiday photos " + std::to_string(folders - d));
      const std::u16string& parent = destinations[static_cast<std::size_t>(d / 10)];
      if (burner.CreateDirW(parent, name) == nullptr) state.SkipWithError("creating a folder failed");
      destinations.push_back(parent + name + u"\\");
    }
    for (int64_t i = state.range(0) - 1; i >= 0; --i) {
      // Files go below the root: a layout of one folder alone is not sorted at all.
      const std::u16string& dest = destinations[static_cast<std::size_t>(1 + i % (folders - 1))];
      if (burner.InsertMemoryFileW(dest, MemoryFile(i), nullptr) == nullptr) state.SkipWithError("adding failed");
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(burner.Prepare());
    state.PauseTiming();
    burner.ClearAll();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

void BM_PrepareOneFolder(benchmark::State& state) { MeasurePrepare(state, 2); }
BENCHMARK(BM_PrepareOneFolder)->Apply(OneFolderSizes);

void BM_PrepareManyFolders(benchmark::State& state) { MeasurePrepare(state, state.range(0) / 10); }
BENCHMARK(BM_PrepareManyFolders)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Preparation of a layout filled from a source tree (200,000 files in 20,000 folders), with
// Rock Ridge off (0) and on (1): with it on, every record's System Use fields are sized, and
// those of the names that do not fit placed in continuation areas. Filling is not timed.
void BM_PrepareTreeRockRidge(benchmark::State& state) {
  const std::u16string source = platform::SystemToWide(PreparedTree(200000, 20000).string());
  for (auto _ : state) {
    state.PauseTiming();
    kbp::TKilnBurnerPro burner(nullptr);
    burner.ClearAll();
    burner.SetUDFBridge(true);
    burner.SetRockRidge(state.range(0) != 0);
    if (burner.InsertDirW(u"\\", source, u"*.*", true, false) == nullptr) state.SkipWithError("adding failed");
    state.ResumeTiming();
    benchmark::DoNotOptimize(burner.Prepare());
    state.PauseTiming();
    burner.ClearAll();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrepareTreeRockRidge)->ArgName("rock")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Heap bytes in use, from the allocator's own books.
size_t HeapInUse() { return mallinfo2().uordblks; }

size_t NameBytes(const kbp::TCDFiles& cd) {
  size_t bytes = 0;
  for (const kbp::TFileEntry* e : cd.Files) {
    bytes += e->LongName.AllocatedBytes() + e->LongNameWIN32.AllocatedBytes() + e->Path.AllocatedBytes();
  }
  for (const kbp::TDirEntry* d : cd.Dirs) bytes += d->LongName.AllocatedBytes();
  return bytes;
}

// One pass over the largest tree; the figures are the counters, the time is incidental.
void BM_MemoryPerEntry(benchmark::State& state) {
  const std::u16string source = platform::SystemToWide(PreparedTree(200000, 2000).string());
  for (auto _ : state) {
    auto burner = std::make_unique<kbp::TKilnBurnerPro>(nullptr);
    burner->ClearAll();
    const size_t before = HeapInUse();
    burner->InsertDirW(u"\\", source, u"*.*", true, false);
    const size_t after = HeapInUse();
    const auto entries = static_cast<double>(burner->FileCount() + burner->DirCount());
    const auto names = static_cast<double>(NameBytes(burner->CDFiles));
    const auto total = static_cast<double>(after - before);
    state.counters["entries"] = entries;
    state.counters["bytes/entry"] = total / entries;
    state.counters["name bytes/entry"] = names / entries;
    state.counters["beyond names/entry"] = (total - names) / entries;
  }
}
BENCHMARK(BM_MemoryPerEntry)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
