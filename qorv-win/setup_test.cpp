#include "qorv-win/setup.h"

#include <gtest/gtest.h>

namespace qorvwin {
namespace {

TEST(SetupFolder, APickedFolderGetsAQuorvelFolderUnlessItIsOne) {
  struct {
    std::string picked, want;
  } cases[] = {
      {"", ""},
      {"C:\\Apps", "C:\\Apps\\Quorvel"},
      {"C:\\Apps\\", "C:\\Apps\\Quorvel"},
      {"C:\\", "C:\\Quorvel"},
      {"D:\\Tools\\quorvel", "D:\\Tools\\quorvel"},
      {"D:\\Tools\\QUORVEL\\", "D:\\Tools\\QUORVEL"},
      {"D:\\Quorvel Apps", "D:\\Quorvel Apps\\Quorvel"},
      {"\\\\server\\share", "\\\\server\\share\\Quorvel"},
      {"/home/ann/apps", "/home/ann/apps/Quorvel"},
      {"/home/ann/Quorvel", "/home/ann/Quorvel"},
      {"/", "/Quorvel"},
  };
  for (const auto& c : cases) EXPECT_EQ(quorvelFolder(c.picked), c.want) << c.picked;
}

}  // namespace
}  // namespace qorvwin
