#pragma once
// A fake video site on 127.0.0.1 for the transcript window, reached as an HTTP proxy so that
// its pages keep the site's own host names (the test configuration's video.test and
// consent.consent-site.test). Its pages play the real site's parts the transcript script
// relies on: a consent page, the player data, the description's transcript button and the
// segments that appear after a click.
#include <memory>
#include <string>
#include <vector>

namespace velorin::testing {

class FakeVideoSite {
 public:
  FakeVideoSite();
  ~FakeVideoSite();
  FakeVideoSite(const FakeVideoSite&) = delete;
  FakeVideoSite& operator=(const FakeVideoSite&) = delete;

  // The proxy address for the window, "http://127.0.0.1:PORT".
  std::string proxy() const;
  // Addresses requested so far, in order, as absolute addresses.
  std::vector<std::string> requested() const;

  // Video links: http://www.video.test/watch?v=<id>, where <id> is one of
  //   "talk"       a transcript of kTalkTranscript, and a frame that forges a report;
  //   "silent"     no captions;
  //   "consent"    first the consent page, whose "Reject all" leads to "talk";
  //   "stubborn"   a consent page without a declining button.
  static constexpr const char* kTalkTitle = "A fake talk";
  static constexpr const char* kTalkAuthor = "Fake Channel";
  static const std::vector<std::string>& talk_segments();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velorin::testing
