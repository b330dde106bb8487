// Small helpers of the run command's tests: a fresh folder per test, whole files in and out.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qelsim::run {

// The scratch folder of this test process: made with a unique name, so that two builds running
// their tests at the same time never share one, and removed when the process ends.
inline const std::filesystem::path& scratchRoot() {
    struct Root {
        std::filesystem::path path;
        Root() {
            std::string name = (std::filesystem::path(testing::TempDir()) / "qel_app_run.XXXXXX").string();
            if (mkdtemp(name.data()) == nullptr) {
                throw std::runtime_error(name + ": cannot create the test folder: " + std::strerror(errno));
            }
            path = name;
        }
        ~Root() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Root root;
    return root.path;
}

inline std::filesystem::path freshFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = scratchRoot() / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qelsim::run
