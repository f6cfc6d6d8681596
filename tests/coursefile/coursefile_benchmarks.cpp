// @file How long a course takes to write and to read back.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "coursefile/coursefile.h"
#include "host/headless/host_headless.h"
#include "services/program.h"
#include "services/textfile.h"

namespace kivo {
namespace {

// A course of every kind of cell, in a directory of its own, with the services up.
class CourseBench : public benchmark::Fixture {
  public:
    void SetUp(benchmark::State&) override {
        host_ = MakeHeadlessHost({});
        StartServices(*host_, "", {"BENCH", "Bench"});
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo-bench-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        grid_ = std::make_unique<CellGrid>();
        for (int row = 0; row < kFieldRows; ++row) {
            for (int column = 0; column < kFieldColumns; ++column)
                (*grid_)[row][column] = static_cast<CellKind>((row * 7 + column) % 4);
        }
        WriteCourseFile(Path(), start_, *grid_);
        CloseFile(1);
    }
    void TearDown(benchmark::State&) override { std::filesystem::remove_all(dir_); }

    std::string Path() const { return (dir_ / "course.crs").string(); }

  protected:
    std::unique_ptr<HeadlessHost> host_;
    std::filesystem::path dir_;
    CourseStartRecord start_{10, 10, 4};
    std::unique_ptr<CellGrid> grid_;
};

BENCHMARK_DEFINE_F(CourseBench, ReadCourseFile)(benchmark::State& state) {
    auto field = std::make_unique<CellGrid>();
    auto copy = std::make_unique<CellGrid>();
    CourseStartRecord read;
    for (auto _ : state) {
        ReadCourseFile(Path(), read, *field, copy.get());
        benchmark::DoNotOptimize(field->data());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(Path())));
}

// Only the writing is timed: the close that puts the file in place waits for the disk.
BENCHMARK_DEFINE_F(CourseBench, WriteCourseFile)(benchmark::State& state) {
    for (auto _ : state) {
        WriteCourseFile(Path(), start_, *grid_);
        state.PauseTiming();
        CloseFile(1);
        state.ResumeTiming();
    }
}

BENCHMARK_REGISTER_F(CourseBench, ReadCourseFile)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(CourseBench, WriteCourseFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
