// The live session manager: sessions, the frame queue and the scrub counters.
#include "live_audio/live_audio_manager.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace {

using live_audio::EphemeralPcmFrame;
using live_audio::LiveAudioManager;
using live_audio::LiveAudioStatus;

EphemeralPcmFrame frame_of(std::size_t n, std::uint8_t fill = 0x5A) {
  EphemeralPcmFrame f;
  f.bytes.assign(n, fill);
  f.sample_rate = 16000;
  f.channels = 1;
  return f;
}

TEST(LiveAudioManager, starts_idle_with_empty_ids_and_zero_counters) {
  LiveAudioManager m;
  EXPECT_EQ(live_audio::to_json(m.status()).dump(),
            R"({"active":false,"session_id":"","case_id":"","buffered_frames":0,"processed_frames":0,)"
            R"("zeroized_frames":0,"zeroized_bytes":0,"zero_disk_files_written":true})");
}

TEST(LiveAudioManager, each_start_makes_a_new_session_and_resets_only_the_processed_count) {
  LiveAudioManager m;
  const std::regex id_form("live_[0-9a-f]{32}");
  LiveAudioStatus a = m.start_session(" case_a ");
  EXPECT_TRUE(a.active);
  EXPECT_EQ(a.case_id, " case_a ");  // as given
  EXPECT_TRUE(std::regex_match(a.session_id, id_form)) << a.session_id;
  EXPECT_EQ(a.session_id[5 + 12], '4');  // version-4 UUID digits

  ASSERT_TRUE(m.admit_and_take(frame_of(100)).has_value());
  m.count_scrubbed_frame(100);
  m.record_native_frame_scrubbed(8192);
  LiveAudioStatus mid = m.status();
  EXPECT_EQ(mid.processed_frames, 2u);
  EXPECT_EQ(mid.zeroized_frames, 2u);
  EXPECT_EQ(mid.zeroized_bytes, 8292u);

  LiveAudioStatus b = m.start_session("case_b");
  EXPECT_NE(b.session_id, a.session_id);
  EXPECT_TRUE(std::regex_match(b.session_id, id_form));
  EXPECT_EQ(b.processed_frames, 0u);
  EXPECT_EQ(b.zeroized_frames, 2u);
  EXPECT_EQ(b.zeroized_bytes, 8292u);
}

TEST(LiveAudioManager, stop_keeps_the_ended_session_and_a_stop_without_start_is_empty) {
  LiveAudioManager fresh;
  LiveAudioStatus s = fresh.stop_session();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.session_id, "");
  EXPECT_EQ(s.case_id, "");

  LiveAudioManager m;
  LiveAudioStatus started = m.start_session("case_a");
  LiveAudioStatus stopped = m.stop_session();
  EXPECT_FALSE(stopped.active);
  EXPECT_EQ(stopped.session_id, started.session_id);
  EXPECT_EQ(stopped.case_id, "case_a");
  EXPECT_EQ(stopped.buffered_frames, 0u);
}

TEST(LiveAudioManager, native_chunks_count_also_when_empty_or_after_a_stop) {
  LiveAudioManager m;
  m.start_session("c");
  LiveAudioStatus a = m.record_native_frame_scrubbed(0);
  EXPECT_EQ(a.processed_frames, 1u);
  EXPECT_EQ(a.zeroized_frames, 1u);
  EXPECT_EQ(a.zeroized_bytes, 0u);
  m.stop_session();
  LiveAudioStatus b = m.record_native_frame_scrubbed(10);
  EXPECT_FALSE(b.active);
  EXPECT_EQ(b.processed_frames, 2u);
  EXPECT_EQ(b.zeroized_bytes, 10u);
}

TEST(LiveAudioManager, admitted_frames_get_increasing_numbers_and_leave_the_queue_empty) {
  LiveAudioManager m;
  m.start_session("c");
  std::set<std::uint64_t> seqs;
  std::vector<std::thread> threads;
  std::mutex mu;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto f = m.admit_and_take(frame_of(4));
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->bytes.size(), 4u);
        std::lock_guard lock(mu);
        seqs.insert(f->seq);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seqs.size(), 100u);
  EXPECT_EQ(*seqs.begin(), 1u);
  EXPECT_EQ(*seqs.rbegin(), 100u);
  LiveAudioStatus s = m.status();
  EXPECT_EQ(s.buffered_frames, 0u);
  EXPECT_EQ(s.processed_frames, 100u);
  EXPECT_EQ(s.zeroized_frames, 0u);  // counted when the request has been sent
  // A new session numbers its frames from 1 again.
  m.start_session("c");
  EXPECT_EQ(m.admit_and_take(frame_of(2))->seq, 1u);
}

TEST(LiveAudioManager, a_frame_scrubs_its_bytes) {
  EphemeralPcmFrame f = frame_of(64, 0xAB);
  f.scrub();
  EXPECT_EQ(f.bytes.size(), 64u);
  for (auto b : f.bytes) ASSERT_EQ(b, 0);
}

}  // namespace
