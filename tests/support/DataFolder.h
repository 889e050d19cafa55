// The data folder of the test prefix (Wine's common application-data folder), emptied
// before and after each test that uses it, and raw file access for checking it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tyxo::test {

std::string DataFolderPath();
std::string VendorFolderPath();
std::string OlderFolderPath();
// Removes the data folder, its vendor level and the older folder with all they hold.
void ResetDataFolders();

void WriteRawFile(const std::string& path, const std::string& bytes);
// The file's bytes; "<missing>" when it cannot be opened.
std::string ReadRawFile(const std::string& path);
bool Exists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder);
// Removes a folder with all it holds.
void RemoveTree(const std::string& folder);

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDataFolders(); }
    void TearDown() override { ResetDataFolders(); }
};

}  // namespace tyxo::test
