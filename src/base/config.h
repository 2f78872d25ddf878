#pragma once
// Addresses and identities fixed when the program is built. Tests construct their own with
// loopback addresses; the program takes the one that the build generated.
#include <string>
#include <vector>

namespace velorin {

struct Config {
  std::string app_id;        // "com.lurvik.velorin"
  std::string product_name;  // "Velorin"
  std::string version;       // "0.6.18"
  std::string gemini_api_base;
  std::vector<std::string> service_bases;  // tried in order
  std::vector<std::string> update_manifests;
  std::string update_public_key;  // Base64 of a minisign public-key file; empty: none
  // The executable an update replaces and starts; empty means the running one.
  std::string update_target = {};
  std::string web_base;  // the maker's web page; "/privatumas", "/salygos" below it
  std::string donation_url;
  std::string report_mailbox;
  std::string api_key_page;
  std::string calendar_template;  // Google Calendar event template
  std::string web_search;         // Google web search
  // The video site whose links are read as transcripts, and where its consent pages live.
  std::string video_scheme;            // "https"
  std::string video_domain;            // "youtube.com"
  std::string video_music_domain;      // "music.youtube.com"
  std::string video_short_domain;      // "youtu.be"
  std::string consent_domain;          // "google.com"
  std::string transcript_report_host;  // under .invalid: never resolves
};

// The configuration compiled into this build.
const Config& build_config();

}  // namespace velorin
