// Waiting for cloud placeholders (stub files, and files without blocks on a file system that
// stands for a cloud drive's) and the
// unpack call through a stand-in sidecar.
#include "importing/placeholders_zip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "import_fake_cli.h"
#include "platform/dataless.h"

namespace {

namespace fs = std::filesystem;
using import_test::FakeVault;
using import_test::write_bytes;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

TEST(Hydrate, LocalFileIsReadyAtOnce) {
  db_test::TempDir t;
  write_bytes(t.path() / "a.pdf", "%PDF local");
  state::JobControl job;
  auto start = Clock::now();
  EXPECT_EQ(importing::hydrate_cloud_file_with_timeout(t.path() / "a.pdf", job, milliseconds(5000)),
            importing::HydrateOutcome::Ready);
  // The limit given is 5000 ms, so an answer in under 100 ms shows that a file already holding its
  // data does not wait for the limit.
  EXPECT_LT(ms_since(start), 100);
}

TEST(Hydrate, PlaceholderThatNeverFillsTimesOutAfterTheLimit) {
  db_test::TempDir t;
  // The stub carries the real name between a leading dot and the .icloud suffix. The call below
  // asks for paper.pdf, which itself does not exist in the folder.
  write_bytes(t.path() / ".paper.pdf.icloud", "stub");
  state::JobControl job;
  auto start = Clock::now();
  EXPECT_EQ(
      importing::hydrate_cloud_file_with_timeout(t.path() / "paper.pdf", job, milliseconds(800)),
      importing::HydrateOutcome::TimedOut);
  EXPECT_GE(ms_since(start), 800);
  // The upper bound leaves 1700 ms beyond the 800 ms limit for a slow machine, while still
  // catching a wait that runs on long after it should have ended.
  EXPECT_LT(ms_since(start), 2500);
}

// With nothing at the path the outcome is the same TimedOut as for a stub that never fills; there
// is no separate answer for a missing file.
TEST(Hydrate, PathWithNeitherFileNorStubTimesOut) {
  db_test::TempDir t;
  state::JobControl job;
  EXPECT_EQ(
      importing::hydrate_cloud_file_with_timeout(t.path() / "nothing.pdf", job, milliseconds(400)),
      importing::HydrateOutcome::TimedOut);
}

TEST(Hydrate, ProgressKeepsTheWaitGoingPastTheLimit) {
  db_test::TempDir t;
  const fs::path target = t.path() / "paper.pdf";
  write_bytes(t.path() / ".paper.pdf.icloud", "stub");
  // The folder stands for a cloud drive's, where a file without blocks is not fetched yet.
  platform::OnDemandFileSystemForTesting cloud(t.path());
  // The file appears well inside the limit and its data well after it, each with 400 ms or more
  // to spare on either side, so a busy machine's late wake-ups do not decide the outcome.
  std::thread sync([&] {
    std::this_thread::sleep_for(milliseconds(800));
    // Appears at once as a sparse file: present, but with no blocks yet.
    write_bytes(t.path() / "incoming", "");
    // Growing the empty file to 1 MiB (1 << 20 bytes) writes no data, so it has a size but no
    // allocated blocks. An ASSERT that fails here leaves only the lambda, and the target then
    // never appears.
    ASSERT_EQ(::truncate((t.path() / "incoming").c_str(), 1 << 20), 0);
    // The sparse file is prepared under another name and renamed within the same folder, so the
    // waiting thread cannot catch the target while its length is still zero.
    fs::rename(t.path() / "incoming", target);
    std::this_thread::sleep_for(milliseconds(1600));
    // Opening with both in and out keeps the existing file; out alone would cut it to zero length.
    // The 8192 bytes give it its first blocks while its size stays 1 MiB, and the temporary stream
    // flushes and closes at the end of the statement.
    std::ofstream(target, std::ios::binary | std::ios::in | std::ios::out)
        << std::string(8192, 'x');
  });
  state::JobControl job;
  auto start = Clock::now();
  // The data comes about 800 + 1600 = 2400 ms after the thread starts, past the 2000 ms limit. A
  // wait that took no notice of the file appearing would time out at 2000; one that starts its
  // limit again at 800 runs to about 2800.
  auto outcome = importing::hydrate_cloud_file_with_timeout(target, job, milliseconds(2000));
  const auto waited = ms_since(start);
  // The thread uses the folder and the target path by reference, so it is joined before they go
  // out of scope; destroying a thread that is still joinable would end the program.
  sync.join();
  EXPECT_EQ(outcome, importing::HydrateOutcome::Ready);
  // The thread starts before the clock is read, so the measured wait can be a little shorter than
  // 2400 ms; the bound allows 50 ms for that.
  EXPECT_GE(waited, 2350);
}

TEST(Hydrate, CancelIsSeenWithinOnePoll) {
  db_test::TempDir t;
  write_bytes(t.path() / ".paper.pdf.icloud", "stub");
  state::JobControl job;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(300));
    job.cancel();
  });
  auto start = Clock::now();
  auto outcome =
      importing::hydrate_cloud_file_with_timeout(t.path() / "paper.pdf", job, milliseconds(10000));
  canceller.join();
  EXPECT_EQ(outcome, importing::HydrateOutcome::Cancelled);
  // The sum is 850 ms against a limit of 10000, so a wait that looked at the cancellation only
  // when its time ran out would fail here.
  EXPECT_LT(ms_since(start), 300 + 350 + 200);
}

TEST(ZipStaging, CaseIdBecomesAFolderOnlyWhenSafe) {
  fs::path v = "/v";
  EXPECT_EQ(*importing::zip_staging_dir(v, std::nullopt), "/v/out/vault/zip_staging/_manual");
  // A blank id counts as no id and shares the _manual folder.
  EXPECT_EQ(*importing::zip_staging_dir(v, std::string("  ")), "/v/out/vault/zip_staging/_manual");
  // The spaces around an id are trimmed before it becomes a folder name.
  EXPECT_EQ(*importing::zip_staging_dir(v, std::string(" case_ab-1 ")),
            "/v/out/vault/zip_staging/case_ab-1");
  // The first two ids would climb out of the staging folder and the third would make a nested one.
  // The last has no unsafe character but lacks the case_ prefix, and is refused too.
  for (const char* bad : {"../../etc", "case_../x", "case_a/b", "other"}) {
    EXPECT_FALSE(importing::zip_staging_dir(v, std::string(bad))) << bad;
  }
}

TEST(UnpackZip, RealArchiveThroughTheSidecarUsesTheApplicationsDatabase) {
  FakeVault fv;
  const fs::path zip = fv.work / "bundle.zip";
  import_test::make_zip(zip, {{"a.pdf", "AAA"}, {"sub/b.txt", "BB"}});
  // The application's database lives elsewhere (an environment override, for example).
  const fs::path other_db = fv.work / "elsewhere" / "mine.db";
  auto entries =
      importing::unpack_zip_via_python({.zip_path = zip,
                                        .staging_dir = fv.vault / "out/vault/zip_staging/_manual",
                                        .python = real_python(),
                                        .vault_root = fv.vault,
                                        .db_path = other_db});
  // The entries are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].file_name, "a.pdf");
  EXPECT_EQ(entries[0].size_bytes, 3u);
  EXPECT_EQ(entries[0].zip_source, "bundle.zip");
  // Reading the file behind the entry shows that the member was really written to disk, not merely
  // listed.
  EXPECT_EQ(import_test::read_bytes(entries[1].path), "BB");
  auto calls = fv.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The whole argument list is compared, so an added option or a changed order fails. The value
  // after --db must be the path from the request, not the database of the FakeVault.
  const std::vector<std::string> want = {"--db",
                                         other_db.string(),
                                         "--vault-root",
                                         fv.vault.string(),
                                         "unpack-zip",
                                         "--zip-path",
                                         zip.string(),
                                         "--staging-dir",
                                         (fv.vault / "out/vault/zip_staging/_manual").string()};
  EXPECT_EQ(calls[0], want);
}

TEST(UnpackZip, ARefusedArchiveAnswersItsCauseAndMember) {
  // The real unpacking of the sidecar's own sources, not the stand-in.
  FakeVault fv;
  // This folder is passed as vault_root, which is what makes these calls run the real sources.
  const fs::path runtime = fs::path(VT_SOURCE_DIR) / "runtime";
  const fs::path staging = fv.work / "staging";
  const fs::path db = fv.work / "none.db";
  const fs::path zip = fv.work / "climb.zip";
  // The harmless member comes first, so the empty entry list below shows that one bad member
  // refuses the whole archive, not just itself.
  import_test::make_zip(zip, {{"ok.txt", "x"}, {"../evil.txt", "x"}});
  auto got = importing::unpack_zip_answer({.zip_path = zip,
                                           .staging_dir = staging,
                                           .python = real_python(),
                                           .vault_root = runtime,
                                           .db_path = db});
  EXPECT_TRUE(got.entries.empty());
  EXPECT_EQ(got.cause, "parent_member");
  EXPECT_EQ(got.member, "../evil.txt");
  // The staging folder is work/staging, so ../evil.txt would have landed exactly at work/evil.txt.
  EXPECT_FALSE(fs::exists(fv.work / "evil.txt"));

  const fs::path plain = fv.work / "plain.zip";
  write_bytes(plain, "not a zip at all");
  got = importing::unpack_zip_answer({.zip_path = plain,
                                      .staging_dir = staging,
                                      .python = real_python(),
                                      .vault_root = runtime,
                                      .db_path = db});
  EXPECT_EQ(got.cause, "not_a_zip");
  // This cause concerns the archive as a whole, so no member is named.
  EXPECT_FALSE(got.member);

  const fs::path hidden = fv.work / "hidden.zip";
  // The archive is valid, but both members are macOS metadata. The PDF name under __MACOSX does
  // not make its entry count as a file.
  import_test::make_zip(hidden, {{".DS_Store", "x"}, {"__MACOSX/a.pdf", "x"}});
  got = importing::unpack_zip_answer({.zip_path = hidden,
                                      .staging_dir = staging,
                                      .python = real_python(),
                                      .vault_root = runtime,
                                      .db_path = db});
  EXPECT_EQ(got.cause, "no_files");
  // All three calls were given this database path, and refusing an archive must not create the
  // file.
  EXPECT_FALSE(fs::exists(db));
}

TEST(UnpackZip, ACauseThisCoreDoesNotKnowIsAnArchiveNotUnpacked) {
  FakeVault fv;
  // The reply is well formed and exits with 0, so the unknown cause alone leads to the general
  // not_unpacked instead of being handed on as it came.
  fv.script("unpack-zip", 0, R"({"files": [], "refused": {"cause": "martian", "member": "m.txt"}})");
  auto got = importing::unpack_zip_answer({.zip_path = "/x.zip",
                                           .staging_dir = "/s",
                                           .python = real_python(),
                                           .vault_root = fv.vault,
                                           .db_path = fv.db.path()});
  EXPECT_EQ(got.cause, "not_unpacked");
  fv.script("unpack-zip", 3, "");
  got = importing::unpack_zip_answer({.zip_path = "/x.zip",
                                      .staging_dir = "/s",
                                      .python = real_python(),
                                      .vault_root = fv.vault,
                                      .db_path = fv.db.path()});
  EXPECT_EQ(got.cause, "not_unpacked");
  EXPECT_FALSE(got.member);
}

TEST(UnpackZip, ReplyElementsAreReadLeniently) {
  FakeVault fv;
  // Three of the six elements survive: a.pdf, d.pdf and e.pdf. The others lack a file name, have
  // an empty path or are not an object, and each is skipped without spoiling the rest.
  fv.script("unpack-zip", 0, R"({"files": [
      {"path": "/s/a.pdf", "file_name": "a.pdf", "sha256": "ABCDEF", "size_bytes": 12, "zip_source": "z.zip"},
      {"path": "/s/b.pdf", "sha256": "00"},
      {"path": "", "file_name": "c.pdf"},
      {"path": "/s/d.pdf", "file_name": "d.pdf", "size_bytes": -4},
      {"path": "/s/e.pdf", "file_name": "e.pdf", "size_bytes": 2.5},
      "junk"]})");
  auto entries = importing::unpack_zip_via_python({.zip_path = "/x.zip",
                                                   .staging_dir = "/s",
                                                   .python = real_python(),
                                                   .vault_root = fv.vault,
                                                   .db_path = fv.db.path()});
  ASSERT_EQ(entries.size(), 3u);
  // Hashes are put into lower case, whatever case the sidecar used.
  EXPECT_EQ(entries[0].sha256, "abcdef");
  EXPECT_EQ(entries[0].size_bytes, 12u);
  EXPECT_EQ(entries[0].zip_source, "z.zip");
  EXPECT_EQ(entries[1].file_name, "d.pdf");
  // A negative size becomes 0 rather than wrapping to a huge unsigned number.
  EXPECT_EQ(entries[1].size_bytes, 0u);
  EXPECT_EQ(entries[1].sha256, "");
  // A size of 2.5 also becomes 0; it is not rounded or cut to 2.
  EXPECT_EQ(entries[2].size_bytes, 0u);
}

TEST(UnpackZip, EveryFailureIsAnEmptyList) {
  // The first case has a usable list but exit code 3, so the exit code outweighs the output. The
  // others exit with 0 and fail on the reply itself.
  struct Case {
    int exit_code;
    std::string out;
  } cases[] = {{3, R"({"files": [{"path": "/a", "file_name": "a"}]})"},
               {0, "not json"},
               {0, R"({"files": {}})"},
               {0, R"({"nofiles": []})"},
               {0, R"({"files": []} {"files": []})"}};
  for (const auto& c : cases) {
    FakeVault fv;
    fv.script("unpack-zip", c.exit_code, c.out);
    EXPECT_TRUE(importing::unpack_zip_via_python({.zip_path = "/x.zip",
                                                  .staging_dir = "/s",
                                                  .python = real_python(),
                                                  .vault_root = fv.vault,
                                                  .db_path = fv.db.path()})
                    .empty())
        << c.out;
  }
  // Here the interpreter cannot be started at all, which must also end in an empty list rather
  // than an exception.
  FakeVault fv;
  EXPECT_TRUE(importing::unpack_zip_via_python({.zip_path = "/x.zip",
                                                .staging_dir = "/s",
                                                .python = "/no/such/python",
                                                .vault_root = fv.vault,
                                                .db_path = fv.db.path()})
                  .empty());
}

}  // namespace
