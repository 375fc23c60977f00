// Compiled with -ffp-contract=off (see CMakeLists.txt): every product and sum is rounded on its
// own, as in the sidecar's Python, so that both give the same bits.
#include "search/embedding.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "search/unicode_lower.h"

namespace search {
namespace {

// The name is hashed as part of the feature text, so renaming a concept moves its weight to other
// buckets. The keyword views point at string literals and stay valid for the whole run.
struct Concept {
  const char* name;
  std::vector<std::string_view> keywords;
};

// The keywords are lower-case already; "解雇" is listed twice under c_labor and counts twice.
const std::vector<Concept>& concepts() {
  // Built once, on the first call. The order of the concepts is the order in which their weights
  // are added, so moving a row can change the last bits of a sum.
  static const std::vector<Concept> table = {
      {"c_penalty",
       {"违约金", "滞纳金", "逾期利息", "违约责任", "赔偿损失", "惩罚性赔偿", "日万分之", "罚息",
        "违约方", "承担违约", "違約金", "遅延損害金", "損害賠償", "債務不履行",
        "liquidated damages", "late fee"}},
      {"c_equity",
       {"股权转让", "股权回购", "增资扩股", "出资额", "认缴", "实缴", "股东会", "持股比例",
        "代持股", "隐名股东", "对赌", "投资协议", "株式譲渡", "株主総会", "出資", "share transfer",
        "shareholder"}},
      {"c_payment",
       {"银行回单", "转账", "汇款",   "打款", "付款",          "收款人",     "付款人", "流水",
        "价款",     "本金", "尾款",   "定金", "预付款",        "支付凭证",   "振込",   "送金",
        "支払",     "代金", "領収書", "預金", "wire transfer", "remittance", "payment"}},
      {"c_loan",
       {"借款", "借条",     "欠条",     "借贷", "还款",      "利息",     "年利率", "lpr",
        "担保", "保证人",   "连带责任", "抵押", "质押",      "消費貸借", "借用書", "貸付金",
        "返済", "連帯保証", "抵当権",   "loan", "guarantor", "interest"}},
      {"c_trade_secret",
       {"商业秘密", "技术秘密", "源代码",   "代码",         "客户名单", "保密协议",    "竞业限制",
        "竞业禁止", "泄密",     "披露",     "非法获取",     "窃取",     "侵权",        "営業秘密",
        "秘密保持", "競業避止", "不正競争", "trade secret", "nda",      "confidential"}},
      {"c_labor",
       {"劳动合同", "入职", "离职",   "辞职",       "解雇",        "辞退",  "经济补偿", "工资",
        "薪酬",     "社保", "公积金", "岗位",       "职务",        "任免",  "労働契約", "解雇",
        "退職",     "賃金", "残業代", "employment", "termination", "salary"}},
      {"c_contract",
       {"合同",     "协议",     "补充协议", "备忘录",   "承诺书",    "签订",  "签署",
        "解除合同", "终止协议", "生效",     "条款",     "履行",      "契約",  "合意書",
        "覚書",     "解除",     "締結",     "contract", "agreement", "breach"}},
      {"c_stamp",
       {"公章", "合同专用章", "财务专用章", "法定代表人", "骑缝章", "印章",     "盖章",
        "签字", "捺印",       "手印",       "压字",       "印鑑",   "実印",     "代表者印",
        "契印", "割印",       "署名",       "押印",       "seal",   "signature"}},
      {"c_forensic",
       {"司法鉴定", "鉴定意见", "公证书", "公证处", "保全网", "电子数据", "取证录像", "哈希",
        "sha256", "md5", "勘验", "检测报告", "鑑定", "公正証書", "公証役場", "電磁的記録",
        "forensic", "notary", "affidavit"}},
      {"c_litigation",
       {"起诉状",     "答辩状",    "判决书",     "裁定书",   "调解书",      "传票",
        "应诉通知",   "举证通知",  "开庭",       "立案",     "管辖",        "诉讼请求",
        "仲裁",       "訴状",      "答弁書",     "準備書面", "判決",        "決定",
        "和解",       "既判力",    "一事不再理", "控訴",     "上告",        "訴訟物",
        "請求の趣旨", "complaint", "judgment",   "pleading", "res judicata"}},
      {"c_preserv",
       {"财产保全", "查封", "冻结", "扣押", "先予执行", "强制执行", "失信", "限高", "执行裁定",
        "仮差押", "仮処分", "差押", "強制執行", "保全", "injunction", "attachment", "garnishment"}},
      {"c_notice",
       {"律师函", "催告函", "通知书", "解除通知", "送达", "邮寄", "快递", "签收", "微信",
        "聊天记录", "电子邮件", "内容証明", "催告書", "通知書", "送達", "demand letter", "notice"}},
      {"c_corporate",
       {"营业执照", "统一社会信用代码", "工商变更", "章程", "董事会", "监事", "注册资本",
        "法定代表人", "合伙企业", "有限合伙", "商業登記", "履歴事項全部証明書", "定款", "取締役",
        "代表取締役", "株式会社", "articles of incorporation", "director"}},
      {"c_delivery", {"交付", "验收",     "收货",       "交货",     "发货",       "工程量", "结算",
                      "竣工", "质量异议", "瑕疵",       "对账单",   "发票",       "引渡し", "検収",
                      "納品", "請求書",   "契約不適合", "delivery", "acceptance", "invoice"}},
      {"c_criminal",
       {"讯问笔录", "询问笔录", "刑事", "立案决定", "拘留", "逮捕", "取保候审", "公安", "派出所",
        "检察院", "起诉书", "认罪认罚", "供述調書", "勾留", "起訴状", "検察官", "弁護人",
        "indictment", "interrogation"}},
      {"c_limitation",
       {"诉讼时效", "时效届满", "中断", "中止", "除斥期间", "起算日", "超过三年", "期限",
        "消滅時効", "時効援用", "除斥期間", "時効完成", "statute of limitations", "time-barred"}},
      {"c_tax_invoice",
       {"增值税", "专用发票", "普通发票", "开票", "税率", "完税", "财务审计", "会计师事务所",
        "消費税", "適格請求書", "税務", "監査", "tax", "vat", "audit"}},
      {"c_ip_patent",
       {"专利", "商标", "著作权", "软件著作权", "版权", "外观设计", "发明专利", "许可使用", "权属",
        "特許", "商標", "著作権", "意匠", "ライセンス", "patent", "trademark", "copyright"}},
      {"c_real_estate", {"房屋",     "不动产",   "租赁",   "租金", "押金",  "物业", "腾房",
                         "建设工程", "施工合同", "分包",   "转包", "建物",  "土地", "賃貸借",
                         "賃料",     "敷金",     "明渡し", "請負", "lease", "rent", "real estate"}},
      {"c_fraud_void",
       {"欺诈",     "胁迫",     "恶意串通", "无效合同", "撤销", "表见代理", "无权代理",
        "伪造",     "变造",     "倒签",     "詐欺",     "強迫", "無効",     "取消",
        "表見代理", "無権代理", "偽造",     "fraud",    "void", "forgery"}},
  };
  return table;
}

// Every range lies between U+0800 and U+FFFF, where UTF-8 takes three bytes; the trigram test by
// size in embed_text_local_builtin depends on that. The gaps count: the katakana middle dot U+30FB
// is left out and so ends a run.
bool is_cjk(std::int32_t cp) {
  return cp == 0x3005 || cp == 0x3007 || (cp >= 0x3041 && cp <= 0x3096) ||
         (cp >= 0x309D && cp <= 0x309E) || (cp >= 0x30A1 && cp <= 0x30FA) ||
         (cp >= 0x30FC && cp <= 0x30FE) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF);
}

// Being limited to ASCII is what lets the caller store the code point as one char. An accented
// letter ends a word: "café" gives "caf".
bool is_word_char(std::int32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

// 64-bit FNV-1a: the xor comes before the multiplication, and the product wraps modulo 2^64.
// Reading the bytes as unsigned char keeps those above 0x7F from being sign-extended into the high
// bits.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The low eight bits of the hash pick the bucket and bit 8 picks the sign: a hash ending in 0x1A3
// subtracts from bucket 163, one ending in 0x0A3 adds to it. The mask 0xFF fits exactly 256
// buckets, so it has to change together with kBuiltinDimensions.
void add_feature(std::array<double, kBuiltinDimensions>& acc, std::string_view feature,
                 double weight) {
  const std::uint64_t h = fnv1a64(feature);
  if (h & 0x100) {
    acc[h & 0xFF] -= weight;
  } else {
    acc[h & 0xFF] += weight;
  }
}

// Occurrence counts keyed by text, kept in order of first occurrence so that the weights are
// added in the same order as the sidecar adds them.
class Counter {
 public:
  void add(std::string key) {
    // The map copies the key, so moving it into entries_ afterwards is fine. The position offered
    // is the size before the insertion, which is where a new entry lands; for a known key it is
    // ignored.
    auto [it, inserted] = index_.emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(key), 1);
    } else {
      ++entries_[it->second].second;
    }
  }
  const std::vector<std::pair<std::string, int>>& entries() const { return entries_; }

 private:
  // Maps a key to its position in entries_. Entries are only appended, so the positions stay
  // right.
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, int>> entries_;
};

}  // namespace

// Concepts, CJK grams and words add into one accumulator, in that fixed order. Their prefixes
// "CONCEPT:", "G:" and "A:" keep equal text of different kinds from being the same feature. Sums
// stay in double and are narrowed to float only at the end.
EmbeddingVector embed_text_local_builtin(std::string_view text) {
  EmbeddingVector out{};
  if (common::utf8::is_blank(text)) return out;
  const std::string lowered = to_lower_full(text);
  std::array<double, kBuiltinDimensions> acc{};

  for (const auto& c : concepts()) {
    // Counts the listed keywords that occur, not their occurrences: a repeated keyword still
    // counts once. The match is by substring, so the text "解除合同" gives c_contract three hits:
    // "合同", "解除合同" and "解除".
    int hits = 0;
    for (auto kw : c.keywords) {
      if (lowered.find(kw) != std::string::npos) ++hits;
    }
    // Zero hits must leave here, since the logarithm of zero is minus infinity and would spoil the
    // whole vector.
    if (hits == 0) continue;
    // The logarithm damps long lists of hits: one hit weighs 3.2, three weigh (ln 3 + 1) * 3.2,
    // about 6.72.
    const double w = (std::log(static_cast<double>(hits)) + 1.0) * 3.2;
    add_feature(acc, std::string("CONCEPT:") + c.name + ":0", w);
    add_feature(acc, std::string("CONCEPT:") + c.name + ":1", 0.75 * w);
  }

  // One walk: runs of CJK characters give grams, runs of ASCII letters and digits give words.
  Counter grams;
  Counter words;
  // The views point into `lowered`, which must not change until the last run is flushed.
  std::vector<std::string_view> run;  // the characters of the current run, as UTF-8
  std::string word;
  auto flush_run = [&] {
    const std::size_t n = run.size();
    if (n == 1) {
      grams.add(std::string(run[0]));
    } else if (n >= 2) {
      // A run of four characters gives three pairs and then two triples, but no single characters;
      // a lone character is kept as itself. Pairs go in before triples because first occurrence
      // fixes the order of addition. Writing i + 2 < n avoids an unsigned underflow when n is
      // small.
      for (std::size_t i = 0; i + 1 < n; ++i)
        grams.add(std::string(run[i]) + std::string(run[i + 1]));
      for (std::size_t i = 0; i + 2 < n; ++i)
        grams.add(std::string(run[i]) + std::string(run[i + 1]) + std::string(run[i + 2]));
    }
    run.clear();
  };
  auto count_word = [&] {
    // One-character words, such as a lone digit, are dropped.
    if (word.size() >= 2) words.add(word);
    word.clear();
  };
  const std::string_view low(lowered);
  for (std::size_t i = 0; i < low.size();) {
    const std::size_t start = i;
    // The loop has no step of its own: next() moves i past the character, which makes i - start
    // its length in bytes.
    const std::int32_t cp = common::utf8::next(low, i);
    // Each kind of character closes the other kind's run, so at most one of `run` and `word` is
    // filled at a time. "甲方abc 乙" gives the gram "甲方", the word "abc" and the gram "乙".
    if (is_cjk(cp)) {
      count_word();
      run.push_back(low.substr(start, i - start));
    } else if (is_word_char(cp)) {
      flush_run();
      word.push_back(static_cast<char>(cp));
    } else {
      flush_run();
      count_word();
    }
  }
  // Text that ends inside a run or a word has met no separator, so the last one is counted here.
  flush_run();
  count_word();

  // A trigram seen twice weighs (ln 2 + 1) * 1.3, about 2.20; a pair seen once weighs 1.0.
  for (const auto& [gram, n] : grams.entries()) {
    // Every CJK character is three bytes in UTF-8, so a trigram is nine.
    const double f = gram.size() == 9 ? 1.3 : 1.0;
    add_feature(acc, "G:" + gram, (std::log(static_cast<double>(n)) + 1.0) * f);
  }
  for (const auto& [w, n] : words.entries()) {
    add_feature(acc, "A:" + w, (std::log(static_cast<double>(n)) + 1.0) * 1.4);
  }

  double s = 0.0;
  for (double a : acc) s += a * a;
  const double norm = std::sqrt(s);
  // Signed features can cancel out, so the norm may be near zero even with features present. The
  // negated comparison also catches NaN.
  if (!(norm > 1e-12)) return out;
  // Multiplying by the reciprocal rounds differently from dividing each value by the norm, so
  // swapping one for the other could change the stored bits.
  const double r = 1.0 / norm;
  for (std::size_t i = 0; i < kBuiltinDimensions; ++i) out[i] = static_cast<float>(acc[i] * r);
  return out;
}

// The bytes are taken by shifts, lowest first, so the blob is little-endian on any host: 1.0f,
// with the bits 0x3F800000, is stored as 00 00 80 3F.
std::string to_blob(const EmbeddingVector& v) {
  std::string blob(kBuiltinBlobBytes, '\0');
  for (std::size_t i = 0; i < kBuiltinDimensions; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    for (int b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return blob;
}

}  // namespace search
