#pragma once
// Where the base keeps its endpoint, page file, home, database, configuration and vault.
// Every answer is a pure function of the environment (and, for the configuration and the
// Google client file, of which candidate exists); nothing here creates anything.
#include <initializer_list>
#include <string>

namespace qorv::paths {

// The per-account folder: qorv under LOCALAPPDATA (on Unix the cache folder when that is unset).
std::string AccountDir();
std::string ListenEndpoint();
std::string PageFile(const std::string& endpoint);
std::string Home();
std::string Database();
std::string BotsDir();
std::string ConfigFile();
std::string GoogleClientFile();
std::string SecretsFile();
std::string SecretsKeyFile();

// Lexical path helpers with the platform separator: Join drops empty parts and cleans the
// result ("a//b/../c" -> "a/c"), Dir is everything before the last separator, cleaned.
std::string Join(std::initializer_list<std::string> parts);
std::string Clean(const std::string& path);
std::string Dir(const std::string& path);
// The path made absolute against the working folder and cleaned; as given when that fails.
std::string Abs(const std::string& path);

}  // namespace qorv::paths
