/*
 * Carries one base64 PCM frame to a speech service and returns the recognized text. The endpoint
 * and the size are checked before anything is decoded; the frame then passes through the manager's
 * queue, gets a WAV header, and is posted as a multipart form. Each stage makes another copy of
 * the audio, so a buffer is scrubbed once the next one is built. Buffers are reserved up front
 * because a vector or string that grows would free its old storage with audio still in it.
 */
#include "live_audio/pcm_transcribe.h"
#include "common/json_parse.h"

#include <algorithm>
#include <cstring>

#include "auth/account.h"
#include "common/json.h"
#include "common/utf8.h"
#include "live_audio/asr_endpoint.h"
#include "live_audio/scrub.h"
#include "net/http.h"

namespace live_audio {
namespace {

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // The padding sign has no value either, so one found before the closing padding is reported as
  // an invalid symbol.
  return -1;
}

std::string byte_text(unsigned char c) {
  // Visible ASCII is shown in quotes and anything else as its decimal value: a line feed gives 10,
  // a space 32.
  if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  return std::to_string(static_cast<int>(c));
}

void put_u16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  // The low byte goes first, as WAV requires, whatever the machine's own byte order. The caller
  // must have sized the vector already.
  v[at] = static_cast<std::uint8_t>(x & 0xFF);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}
void put_u32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>((x >> (8 * i)) & 0xFF);
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    // Advances by whole characters, so the cut never falls inside a multi-byte one.
    common::utf8::next(text, i);
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace

std::size_t base64_decoded_length(std::string_view text) {
  // Four symbols give three bytes, less one for each closing padding sign: "TWFu" gives 3, "TWE="
  // 2 and "TQ==" 1. A length of 6 gives 3 + 2 = 5, enough for a size check made before the text is
  // validated.
  std::size_t n = text.size() / 4 * 3;
  if (text.size() % 4 != 0) n += text.size() % 4;  // not canonical: an upper bound
  if (!text.empty() && text.size() % 4 == 0) {
    if (text.back() == '=') --n;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --n;
  }
  return n;
}

common::Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (text.empty()) return out;
  // Padding may only close the text; everything before it is from the alphabet.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - pad;
  // Symbols are checked before the length, so a stray character is reported with its offset. At
  // most two padding signs were set aside; in "A===" the first of the three is rejected at offset
  // 1.
  for (std::size_t i = 0; i < body; ++i) {
    if (base64_value(static_cast<unsigned char>(text[i])) < 0)
      return common::Error{"Invalid symbol " + byte_text(static_cast<unsigned char>(text[i])) +
                           ", offset " + std::to_string(i) + "."};
  }
  if (text.size() % 4 != 0) return common::Error{"Invalid input length."};
  if (pad > 0 && body % 4 < 2) return common::Error{"Invalid padding"};
  // The length is a multiple of four by now, so this is the exact size and push_back never has to
  // reallocate.
  out.reserve(base64_decoded_length(text));
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // Symbols enter from the right, and a byte leaves once eight bits are waiting. For "TWE=" the
    // values 19, 22 and 4 yield 77 and 97, with two zero bits left over. Older bits shifted out at
    // the top have already been written.
    acc =
        (acc << 6) | static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Canonical: the bits left over after the last whole byte are zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // The whole frame is decoded at this point, so it is zeroed before the error return frees it.
    // "TWF=" ends here, because its leftover bits are 01.
    scrub(out);
    return common::Error{"Invalid last symbol " +
                         byte_text(static_cast<unsigned char>(text[body - 1])) + ", offset " +
                         std::to_string(body - 1) + "."};
  }
  acc = 0;
  return out;
}

std::vector<std::uint8_t> build_wav_image(const std::vector<std::uint8_t>& pcm,
                                          std::uint32_t sample_rate, std::uint16_t channels) {
  // Zero channels are written as one, and the rate is held between 8000 and 48000, so 0 becomes
  // 8000.
  const std::uint16_t ch = std::max<std::uint16_t>(channels, 1);
  const std::uint32_t rate = std::clamp<std::uint32_t>(sample_rate, 8000, 48000);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data, so
  // 32000 bytes of PCM give 32036. A size beyond 32 bits is capped instead of wrapping.
  const std::uint64_t riff = std::min<std::uint64_t>(pcm.size() + 36ull, 0xFFFFFFFFull);
  std::vector<std::uint8_t> wav;
  // Reserved for header and samples together, so the insert at the end does not reallocate.
  wav.reserve(44 + pcm.size());
  wav.resize(44);
  std::memcpy(&wav[0], "RIFF", 4);
  put_u32(wav, 4, static_cast<std::uint32_t>(riff));
  std::memcpy(&wav[8], "WAVE", 4);
  std::memcpy(&wav[12], "fmt ", 4);
  put_u32(wav, 16, 16);
  put_u16(wav, 20, 1);
  put_u16(wav, 22, ch);
  put_u32(wav, 24, rate);
  // Bytes per second at two bytes a sample: 16000 Hz mono gives 32000, and the block size below is
  // 2.
  put_u32(wav, 28, rate * ch * 2u);
  put_u16(wav, 32, static_cast<std::uint16_t>(ch * 2u));
  put_u16(wav, 34, 16);
  std::memcpy(&wav[36], "data", 4);
  put_u32(wav, 40, static_cast<std::uint32_t>(std::min<std::uint64_t>(pcm.size(), 0xFFFFFFFFull)));
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  return wav;
}

std::string build_multipart_body(const std::string& boundary, std::uint64_t seq,
                                 const std::vector<std::uint8_t>& wav, bool with_model,
                                 const std::optional<std::string>& model,
                                 const std::optional<std::string>& language) {
  const std::string disposition = "Content-Disposition: form-data; name=\"";
  std::string body;
  // The extra 512 bytes are for the part headers and fields; while those fit, the string is not
  // moved after the audio is in it.
  body.reserve(wav.size() + 512);
  body += "--" + boundary + "\r\n";
  body += disposition + "file\"; filename=\"ephemeral_" + std::to_string(seq) + ".wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body.append(reinterpret_cast<const char*>(wav.data()), wav.size());
  body += "\r\n";
  if (with_model) {
    std::string m(common::utf8::trim(model.value_or("")));
    // A blank model is treated like an absent one, and both are sent as "whisper-1".
    if (m.empty()) m = "whisper-1";
    body += "--" + boundary + "\r\n" + disposition + "model\"\r\n\r\n" + m + "\r\n";
  }
  if (language) {
    std::string lang(common::utf8::trim(*language));
    // For a blank language or "auto" the field is left out, so the service is told no language.
    if (!lang.empty() && lang != "auto")
      body += "--" + boundary + "\r\n" + disposition + "language\"\r\n\r\n" + lang + "\r\n";
  }
  // The trailing dashes mark the end of the form; without them the last part would look
  // unfinished.
  body += "--" + boundary + "--\r\n";
  return body;
}

std::string_view error_kind_name(TranscribeError kind) {
  switch (kind) {
    case TranscribeError::kEmptyFrame:
      return "live_audio.empty_frame";
    case TranscribeError::kUnreachable:
      return "live_audio.asr_unreachable";
    case TranscribeError::kHttpStatus:
      return "live_audio.asr_http_status";
  }
  return "";
}

common::Error transcribe_error(TranscribeError kind, common::ErrorFields fields) {
  // Reads fields by reference, so the text has to be built before the return moves them away.
  const auto f = [&](std::string_view key) { return common::error_field(fields, key); };
  std::string text;
  switch (kind) {
    case TranscribeError::kEmptyFrame:
      text = "空白音频帧";
      break;
    case TranscribeError::kUnreachable:
      text = "实时语音转写服务连接失败 (" + f("url") + "): " + f("detail");
      break;
    case TranscribeError::kHttpStatus:
      text = "语音转写服务返回 HTTP " + f("status") + ": " + f("detail");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Result<std::string> transcribe_base64_pcm16_ephemeral(
    LiveAudioManager& manager, std::string_view security_level, std::string pcm16_base64,
    std::uint32_t sample_rate, std::uint16_t channels, const AsrEndpointSettings& endpoint) {
  // Declared first, so every return below also zeroes the base64 text. b64 is only a view into
  // that text, which must stay intact until decoding is done.
  struct ScrubOnExit {
    std::string& s;
    ~ScrubOnExit() { scrub(s); }
  } scrub_input{pcm16_base64};

  const std::string url(common::utf8::trim(endpoint.url));
  const std::string key(common::utf8::trim(endpoint.api_key.value_or("")));
  // The check learns only whether a key exists; one made of spaces counts as none.
  auto checked = check_asr_endpoint(url, security_level, !key.empty());
  if (!checked) return checked.failure();
  const AsrHost& host = *checked;

  // The size is known from the text's length: an oversized frame is never decoded.
  const std::string_view b64 = common::utf8::trim(pcm16_base64);
  if (const std::size_t n = base64_decoded_length(b64); n > kMaxFrameBytes)
    return common::Error{"单帧内存音频超过安全上限 (" + std::to_string(n) + " > " +
                         std::to_string(kMaxFrameBytes) + " bytes)"};
  auto decoded = decode_base64_strict(b64);
  if (!decoded) return common::with_words("解码内存 PCM 帧失败: ", decoded.failure());
  EphemeralPcmFrame frame;
  frame.bytes = std::move(decoded.value());
  frame.sample_rate = sample_rate;
  frame.channels = channels;
  // Refused before the queue, so an empty frame uses no sequence number and changes no counter.
  if (frame.bytes.empty()) return transcribe_error(TranscribeError::kEmptyFrame);

  // The queue returns its oldest frame, so from here the rate, channels and number are read from
  // taken and not from the parameters.
  auto taken = manager.admit_and_take(std::move(frame));
  if (!taken) return common::Error{"环形内存缓冲区读取失败"};
  const std::uint64_t pcm_len = taken->bytes.size();
  std::vector<std::uint8_t> wav =
      build_wav_image(taken->bytes, taken->sample_rate, taken->channels);
  taken->scrub();

  // Set by asr_target_url; for an inference target the form carries no model field.
  bool inference = false;
  const std::string target = asr_target_url(url, &inference);
  net::Request request;
  request.method = "POST";
  request.url = target;
  const std::string boundary = "----pmLiveMemBoundary" + random_uuid_hex();
  request.body = build_multipart_body(boundary, taken->seq, wav, !inference, endpoint.model,
                                      endpoint.language);
  scrub(wav);
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.bearer = key;

  // Wipes the body and counts the frame once, by its PCM length and not by the larger WAV or form.
  // Once the body is built, this must run exactly once before returning.
  auto finish_body = [&] {
    scrub(*request.body);
    manager.count_scrubbed_frame(pcm_len);
  };

  net::ClientOptions options;
  options.user_agent = auth::kUserAgent;
  options.timeout_ms = 20000;
  options.bypass_proxy = host.local;
  auto client = net::build_client(options);
  if (!client) {
    finish_body();
    return common::with_words("构建内存 ASR 客户端失败: ", client.failure());
  }

  std::string reply;
  bool too_large = false;
  net::TransportError error;
  // The first callback accepts any status, so an error reply's body is read too and can be quoted
  // below.
  auto status = (*client)->stream(
      request, [](long, const std::string&, std::optional<std::uint64_t>) { return true; },
      [&](const char* data, std::size_t size) {
        // Tested before appending, so reply never grows past the limit; returning false ends the
        // transfer.
        if (reply.size() + size > kMaxAsrReplyBytes) {
          too_large = true;
          return false;
        }
        reply.append(data, size);
        return true;
      },
      &error);
  finish_body();
  // Tested before the status, so a transfer cut off for its size is not reported as an unreachable
  // service.
  if (too_large) return common::Error{"读取实时语音转写响应失败: 响应超过 1 MiB"};
  if (!status)
    return transcribe_error(
        TranscribeError::kUnreachable,
        {{"url", net::display_url(target)}, {"detail", net::format_transport_error(error)}});

  const std::string text = common::utf8::lossy(reply);
  if (*status < 200 || *status > 299)
    return transcribe_error(TranscribeError::kHttpStatus, {{"status", std::to_string(*status)},
                                                           {"detail", first_chars(text, 200)}});
  // {"text":" hi "} gives "hi". A reply that is not JSON, or has no string under "text", falls
  // through and is returned whole, trimmed.
  try {
    auto j = common::parse_json(text);
    if (j.is_object() && j.contains("text") && j["text"].is_string())
      return std::string(common::utf8::trim(j["text"].get<std::string>()));
  } catch (const std::exception&) {
  }
  return std::string(common::utf8::trim(text));
}

}  // namespace live_audio
