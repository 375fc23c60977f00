// In-memory transcription of one PCM16 frame: Base64 text in, recognised text out. The frame
// becomes a WAV image and a multipart body in memory, is posted to the speech-to-text endpoint
// the user named (within what the project's confidentiality level admits), and every buffer
// derived from it is overwritten with zeros once it has served. Nothing touches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "live_audio/live_audio_manager.h"

namespace live_audio {

inline constexpr std::size_t kMaxFrameBytes = 960000;  // 30 s of 16 kHz mono PCM16
inline constexpr std::size_t kMaxAsrReplyBytes = 1024 * 1024;

struct AsrEndpointSettings {
  std::string url;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::optional<std::string> language;
};

// The kinds of a frame's transcription failures the interface words itself.
enum class TranscribeError {
  kEmptyFrame,   // the frame holds no samples
  kUnreachable,  // "url" (shown without its query or credentials), "detail": the library's words
  kHttpStatus,   // "status" (the HTTP status), "detail": the start of the service's answer
};
std::string_view error_kind_name(TranscribeError kind);
// The failure of `kind`, its Chinese text made from `fields`.
common::Error transcribe_error(TranscribeError kind, common::ErrorFields fields = {});

// `pcm16_base64` is zeroed before this returns.
common::Result<std::string> transcribe_base64_pcm16_ephemeral(LiveAudioManager& manager,
                                                              std::string_view security_level,
                                                              std::string pcm16_base64,
                                                              std::uint32_t sample_rate,
                                                              std::uint16_t channels,
                                                              const AsrEndpointSettings& endpoint);

// Strict standard Base64 (canonical padding); the decoder's description of the fault on error.
common::Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);
// The decoded length of canonical Base64 text of this length (an upper bound otherwise).
std::size_t base64_decoded_length(std::string_view text);

// The 44-byte header and the samples; channels at least 1, the rate clamped into 8000..48000.
std::vector<std::uint8_t> build_wav_image(const std::vector<std::uint8_t>& pcm,
                                          std::uint32_t sample_rate, std::uint16_t channels);

// The multipart body (the buffer reserved at the WAV length plus 512 bytes).
std::string build_multipart_body(const std::string& boundary, std::uint64_t seq,
                                 const std::vector<std::uint8_t>& wav, bool with_model,
                                 const std::optional<std::string>& model,
                                 const std::optional<std::string>& language);

}  // namespace live_audio
