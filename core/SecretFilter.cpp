// The secrets are read at each use, so a changed setting is masked at once; both
// the configured value and the default are masked, since either may be in use.
#include "core/SecretFilter.h"

#include <algorithm>
#include <vector>

#include "core/SdkSettings.h"

namespace tyxo {

namespace {

void maskAll(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), SecretFilter::kMask);
        at += sizeof SecretFilter::kMask - 1;
    }
}

}  // namespace

std::string SecretFilter::scrub(std::string text) {
    if (text.empty()) return text;
    std::vector<std::string> secrets;
    for (const auto& setting : SdkSettings::kAll) {
        secrets.emplace_back(SdkSettings::Read(setting));
        secrets.emplace_back(setting.defaultValue);
    }
    // Longer secrets first, so that one holding another is masked whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) maskAll(text, secret);
    return text;
}

}  // namespace tyxo
