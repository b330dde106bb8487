// The pieces every qelsim command shares: numbers, the command line, CSV, files and errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>

#include "app/common/csv.h"
#include "app/common/error.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/common/options.h"

namespace qelsim {
namespace {

namespace fs = std::filesystem;

fs::path freshFolder(const char* name) {
    const fs::path dir = fs::path(testing::TempDir()) / "qel_app_common" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string errorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(NumberFormat, ShortestAndFullFormsSpellSpecialValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* shortest;
        const char* full;
    } cases[] = {
        {1.0001, "1.0001", "1.0001"},
        {0.1, "0.1", "0.10000000000000001"},
        {1e-5, "1e-05", "1.0000000000000001e-05"},
        {-0.0, "-0", "-0"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan", "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan", "nan"},
        {std::numeric_limits<double>::denorm_min(), "5e-324", "4.9406564584124654e-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(formatNumber(c.value), c.shortest);
        EXPECT_EQ(formatNumberFull(c.value), c.full);
        double back = 0.0;
        ASSERT_TRUE(readNumber(formatNumber(c.value), back));
        EXPECT_EQ(std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(c.value) || std::isnan(c.value), true);
    }
    double value = 0.0;
    EXPECT_FALSE(readNumber("", value));
    EXPECT_FALSE(readNumber("1.5x", value));
    EXPECT_FALSE(readNumber("1.5 ", value));
    EXPECT_TRUE(readNumber("0x1p-3", value));
    EXPECT_EQ(value, 0.125);
}

TEST(CommandLine, ReadsEveryFormAndRefusesTheRest) {
    constexpr OptionRule options[] = {{"--out"}, {"--set", OptionRule::Takes::list}, {"--quiet", OptionRule::Takes::nothing}};
    const std::vector<std::string> args = {"s.json", "--out=dir", "--set", "a.b=1", "c.d=[1,2]", "--quiet", "--set", "e.f=x"};
    const CommandLine line(args, options, 1);
    EXPECT_EQ(line.positional(), std::vector<std::string>{"s.json"});
    EXPECT_EQ(line.value("--out"), "dir");
    EXPECT_EQ(line.values("--set"), (std::vector<std::string>{"a.b=1", "c.d=[1,2]", "e.f=x"}));
    EXPECT_TRUE(line.has("--quiet"));
    EXPECT_FALSE(line.value("--missing"));

    const struct {
        std::vector<std::string> args;
        const char* message;
    } faults[] = {
        {{"--frob"}, "unknown option --frob"},
        {{"--out"}, "option --out needs a value"},
        {{"--out="}, "option --out has an empty value"},
        {{"--out", "a", "--out", "b"}, "option --out given twice"},
        {{"--quiet=yes"}, "option --quiet takes no value"},
        {{"a.json", "b.json"}, "unexpected argument \"b.json\""},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.message);
        try {
            CommandLine(fault.args, options, 1);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), fault.message);
            EXPECT_EQ(error.kind(), Error::Kind::usage);
        }
    }
}

TEST(Csv, TrimsCellsSkipsBlankLinesAndKeepsLineNumbers) {
    const fs::path file = freshFolder("csv") / "in.csv";
    std::ofstream(file, std::ios::binary) << "\n time ,\tvalue\r\n1, 2 \n\n  \r\n3,4,\n";
    const CsvTable table = readCsv(file);
    EXPECT_EQ(table.header, (std::vector<std::string>{"time", "value"}));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0].line, 3u);
    EXPECT_EQ(table.rows[0].cells, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(table.rows[1].line, 6u);
    EXPECT_EQ(table.rows[1].cells, (std::vector<std::string>{"3", "4", ""}));

    std::ofstream(file, std::ios::binary) << " \n\n";
    EXPECT_EQ(errorOf([&] { readCsv(file); }), file.string() + ": the file is empty, expected a header line");
    EXPECT_EQ(errorOf([&] { readCsv(file.parent_path() / "none.csv"); }),
              (file.parent_path() / "none.csv").string() + ": cannot read the CSV file: No such file or directory");
    EXPECT_EQ(errorOf([&] { readCsv(file.parent_path()); }), file.parent_path().string() + ": cannot read the CSV file: it is a folder");
}

TEST(AtomicFile, LeavesNothingUnlessCommitted) {
    const fs::path dir = freshFolder("atomic");
    const fs::path target = dir / "out.csv";
    std::ofstream(target) << "old\n";
    {
        AtomicFile file(target);
        std::fputs("partial", file.stream());
    }
    {
        AtomicFile file(target);
        std::ofstream(file.path()) << "by name\n";   // as a library that opens the file itself
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    std::string line;
    std::getline(std::ifstream(target), line);
    EXPECT_EQ(line, "old");
    {
        AtomicFile file(target);
        std::fputs("done\n", file.stream());
        file.commit();
    }
    std::getline(std::ifstream(target), line);
    EXPECT_EQ(line, "done");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FaultsNameTheTargetNotTheTemporaryFile) {
    EXPECT_EQ(errorOf([] { AtomicFile("/nonexistent-qel-dir/out.csv").stream(); }),
              "/nonexistent-qel-dir/out.csv: cannot create the file: No such file or directory");
    const fs::path dir = freshFolder("atomic_fault");
    fs::create_directories(dir / "taken" / "inside");
    AtomicFile file(dir / "taken");
    std::fputs("x", file.stream());
    EXPECT_EQ(errorOf([&] { file.commit(); }).rfind((dir / "taken").string() + ": cannot write the file: ", 0), 0u);
}

// A scratch file leaves no name behind and reads back what was appended; where none can be
// made, the one line says where and for what.
TEST(ScratchFile, LeavesNoNameAndSaysWhereItFailed) {
    const fs::path dir = freshFolder("scratch");
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", dir.c_str(), 1);
    {
        ScratchFile file("the test's rows");
        const std::vector<double> values = {1.0, 2.5, -3.0, 4.0};
        file.append(values.data(), 2 * sizeof(double));
        file.append(values.data() + 2, 2 * sizeof(double));
        EXPECT_EQ(file.size(), 4 * sizeof(double));
        double back[2] = {};
        file.readAt(sizeof(double), back, sizeof back);
        EXPECT_EQ(back[0], 2.5);
        EXPECT_EQ(back[1], -3.0);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
        EXPECT_EQ(errorOf([&] { file.readAt(3 * sizeof(double), back, sizeof back); }),
                  "cannot read back a temporary file for the test's rows: Input/output error");
    }
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    EXPECT_EQ(errorOf([] { ScratchFile("the test's rows"); }),
              "cannot create a temporary file in " + (dir / "missing").string() + " for the test's rows: No such file or directory");
    if (old != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(Error, WrappingKeepsTheFirstCause) {
    try {
        try {
            throw std::runtime_error("block 'motor': inertia is zero");
        } catch (const std::exception&) {
            rethrowAt("s.json", "building the model");
        }
        FAIL() << "not thrown";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "s.json: building the model: block 'motor': inertia is zero");
        EXPECT_EQ(error.place(), "s.json");
        try {
            std::rethrow_if_nested(error);
            FAIL() << "no cause kept";
        } catch (const std::runtime_error& cause) {
            EXPECT_EQ(std::string(cause.what()), "block 'motor': inertia is zero");
        }
    }
    EXPECT_EQ(std::string(Error("", "plain").what()), "plain");
    EXPECT_EQ(fileLine("a.json", 12), "a.json:12");
}

TEST(Excerpt, LongValuesAreCutAndControlCharactersHidden) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {std::string(kExcerptLength, 'x'), std::string(kExcerptLength, 'x')},
        {std::string(kExcerptLength + 1, 'x'), std::string(kExcerptLength, 'x') + "... (41 characters)"},
        {std::string(100 * 1024 * 1024, 'y'), std::string(kExcerptLength, 'y') + "... (104857600 characters)"},
        {"a\nb\rc\x1b", "a?b?c?"},
    };
    for (const Case& c : cases) EXPECT_EQ(excerpt(c.value), c.expected);
}

}  // namespace
}  // namespace qelsim
