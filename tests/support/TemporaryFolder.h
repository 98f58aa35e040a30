#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velunara::testing
{
/** A fixture with a fresh folder under the system's temporary folder, removed with all it holds after each test. */
class TemporaryFolderTest : public ::testing::Test
{
protected:
    std::filesystem::path folder;

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velunara-test-XXXXXX").string();
        const char* made = ::mkdtemp (pattern.data());
        ASSERT_NE (made, nullptr) << "cannot create a folder like " << pattern;
        folder = made;
    }

    void TearDown() override
    {
        if (! folder.empty())
            std::filesystem::remove_all (folder);
    }
};
} // namespace velunara::testing
