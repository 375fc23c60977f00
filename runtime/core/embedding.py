"""The built-in local text embedding, model "local-legal-tfidf-256".

A signed feature hashing of legal concept hits, CJK character n-grams and ASCII words into 256
buckets, scaled to unit length. The core computes query vectors with its own copy of this
function; both must give the same 1,024 bytes for the same text, so every step is written out
exactly (fixed summation orders, double precision, one rounding to single precision at the end).
"""

import functools
import hashlib
import math
import struct
import sys

MODEL_ID = "local-legal-tfidf-256"
DIMENSIONS = 256
BLOB_BYTES = DIMENSIONS * 4

CONCEPT_KEYWORDS = (
    ("c_penalty", ("违约金", "滞纳金", "逾期利息", "违约责任", "赔偿损失", "惩罚性赔偿", "日万分之", "罚息",
                   "违约方", "承担违约", "違約金", "遅延損害金", "損害賠償", "債務不履行", "liquidated damages",
                   "late fee")),
    ("c_equity", ("股权转让", "股权回购", "增资扩股", "出资额", "认缴", "实缴", "股东会", "持股比例", "代持股",
                  "隐名股东", "对赌", "投资协议", "株式譲渡", "株主総会", "出資", "share transfer", "shareholder")),
    ("c_payment", ("银行回单", "转账", "汇款", "打款", "付款", "收款人", "付款人", "流水", "价款", "本金", "尾款",
                   "定金", "预付款", "支付凭证", "振込", "送金", "支払", "代金", "領収書", "預金", "wire transfer",
                   "remittance", "payment")),
    ("c_loan", ("借款", "借条", "欠条", "借贷", "还款", "利息", "年利率", "lpr", "担保", "保证人", "连带责任", "抵押",
                "质押", "消費貸借", "借用書", "貸付金", "返済", "連帯保証", "抵当権", "loan", "guarantor", "interest")),
    ("c_trade_secret", ("商业秘密", "技术秘密", "源代码", "代码", "客户名单", "保密协议", "竞业限制", "竞业禁止", "泄密",
                        "披露", "非法获取", "窃取", "侵权", "営業秘密", "秘密保持", "競業避止", "不正競争", "trade secret",
                        "nda", "confidential")),
    ("c_labor", ("劳动合同", "入职", "离职", "辞职", "解雇", "辞退", "经济补偿", "工资", "薪酬", "社保", "公积金", "岗位",
                 "职务", "任免", "労働契約", "解雇", "退職", "賃金", "残業代", "employment", "termination", "salary")),
    ("c_contract", ("合同", "协议", "补充协议", "备忘录", "承诺书", "签订", "签署", "解除合同", "终止协议", "生效", "条款",
                    "履行", "契約", "合意書", "覚書", "解除", "締結", "contract", "agreement", "breach")),
    ("c_stamp", ("公章", "合同专用章", "财务专用章", "法定代表人", "骑缝章", "印章", "盖章", "签字", "捺印", "手印", "压字",
                 "印鑑", "実印", "代表者印", "契印", "割印", "署名", "押印", "seal", "signature")),
    ("c_forensic", ("司法鉴定", "鉴定意见", "公证书", "公证处", "保全网", "电子数据", "取证录像", "哈希", "sha256", "md5",
                    "勘验", "检测报告", "鑑定", "公正証書", "公証役場", "電磁的記録", "forensic", "notary", "affidavit")),
    ("c_litigation", ("起诉状", "答辩状", "判决书", "裁定书", "调解书", "传票", "应诉通知", "举证通知", "开庭", "立案", "管辖",
                      "诉讼请求", "仲裁", "訴状", "答弁書", "準備書面", "判決", "決定", "和解", "既判力", "一事不再理", "控訴",
                      "上告", "訴訟物", "請求の趣旨", "complaint", "judgment", "pleading", "res judicata")),
    ("c_preserv", ("财产保全", "查封", "冻结", "扣押", "先予执行", "强制执行", "失信", "限高", "执行裁定", "仮差押", "仮処分",
                   "差押", "強制執行", "保全", "injunction", "attachment", "garnishment")),
    ("c_notice", ("律师函", "催告函", "通知书", "解除通知", "送达", "邮寄", "快递", "签收", "微信", "聊天记录", "电子邮件",
                  "内容証明", "催告書", "通知書", "送達", "demand letter", "notice")),
    ("c_corporate", ("营业执照", "统一社会信用代码", "工商变更", "章程", "董事会", "监事", "注册资本", "法定代表人", "合伙企业",
                     "有限合伙", "商業登記", "履歴事項全部証明書", "定款", "取締役", "代表取締役", "株式会社",
                     "articles of incorporation", "director")),
    ("c_delivery", ("交付", "验收", "收货", "交货", "发货", "工程量", "结算", "竣工", "质量异议", "瑕疵", "对账单", "发票",
                    "引渡し", "検収", "納品", "請求書", "契約不適合", "delivery", "acceptance", "invoice")),
    ("c_criminal", ("讯问笔录", "询问笔录", "刑事", "立案决定", "拘留", "逮捕", "取保候审", "公安", "派出所", "检察院", "起诉书",
                    "认罪认罚", "供述調書", "勾留", "起訴状", "検察官", "弁護人", "indictment", "interrogation")),
    ("c_limitation", ("诉讼时效", "时效届满", "中断", "中止", "除斥期间", "起算日", "超过三年", "期限", "消滅時効", "時効援用",
                      "除斥期間", "時効完成", "statute of limitations", "time-barred")),
    ("c_tax_invoice", ("增值税", "专用发票", "普通发票", "开票", "税率", "完税", "财务审计", "会计师事务所", "消費税", "適格請求書",
                       "税務", "監査", "tax", "vat", "audit")),
    ("c_ip_patent", ("专利", "商标", "著作权", "软件著作权", "版权", "外观设计", "发明专利", "许可使用", "权属", "特許", "商標",
                     "著作権", "意匠", "ライセンス", "patent", "trademark", "copyright")),
    ("c_real_estate", ("房屋", "不动产", "租赁", "租金", "押金", "物业", "腾房", "建设工程", "施工合同", "分包", "转包", "建物",
                       "土地", "賃貸借", "賃料", "敷金", "明渡し", "請負", "lease", "rent", "real estate")),
    ("c_fraud_void", ("欺诈", "胁迫", "恶意串通", "无效合同", "撤销", "表见代理", "无权代理", "伪造", "变造", "倒签", "詐欺", "強迫",
                      "無効", "取消", "表見代理", "無権代理", "偽造", "fraud", "void", "forgery")),
)

# Unicode White_Space (str.strip() would also strip U+001C..U+001F, which are not white space).
WHITE_SPACE = frozenset([*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                         0x2028, 0x2029, 0x202F, 0x205F, 0x3000])

_FNV_OFFSET = 0xCBF29CE484222325
_FNV_PRIME = 0x100000001B3
_MASK64 = 0xFFFFFFFFFFFFFFFF


def is_white_space(ch):
    return ord(ch) in WHITE_SPACE


def is_blank(text):
    return all(ord(c) in WHITE_SPACE for c in text)


def is_cjk(cp):
    return (cp == 0x3005 or cp == 0x3007 or 0x3041 <= cp <= 0x3096 or 0x309D <= cp <= 0x309E
            or 0x30A1 <= cp <= 0x30FA or 0x30FC <= cp <= 0x30FE or 0x3400 <= cp <= 0x4DBF
            or 0x4E00 <= cp <= 0x9FFF)


def is_word_char(cp):
    return 0x30 <= cp <= 0x39 or 0x61 <= cp <= 0x7A or 0x41 <= cp <= 0x5A


def fnv1a64(data):
    h = _FNV_OFFSET
    for b in data:
        h = ((h ^ b) * _FNV_PRIME) & _MASK64
    return h


@functools.lru_cache(maxsize=1 << 17)
def _slot(feature):
    """(bucket, negative) of a feature: bits 0-7 and bit 8 of its 64-bit FNV-1a hash."""
    h = fnv1a64(feature.encode("utf-8"))
    return h & 0xFF, bool(h & 0x100)


def _add(acc, feature, weight):
    bucket, negative = _slot(feature)
    if negative:
        acc[bucket] -= weight
    else:
        acc[bucket] += weight


def _count_words_and_grams(text):
    """Grams and words with their counts, each in order of first occurrence."""
    grams, words = {}, {}
    run, word = [], []

    def flush_run():
        n = len(run)
        if n == 1:
            grams[run[0]] = grams.get(run[0], 0) + 1
        elif n >= 2:
            for i in range(n - 1):
                g = run[i] + run[i + 1]
                grams[g] = grams.get(g, 0) + 1
            for i in range(n - 2):
                g = run[i] + run[i + 1] + run[i + 2]
                grams[g] = grams.get(g, 0) + 1
        run.clear()

    def count_word():
        if len(word) >= 2:
            w = "".join(word)
            words[w] = words.get(w, 0) + 1
        word.clear()

    for ch in text:
        cp = ord(ch)
        if is_cjk(cp):
            count_word()
            run.append(ch)
        elif is_word_char(cp):
            flush_run()
            word.append(ch)
        else:
            flush_run()
            count_word()
    flush_run()
    count_word()
    return grams, words


# The segmentation the search and the embedding share: runs of CJK characters as their two- and
# three-character grams, and ASCII words of two or more characters.
words_and_grams = _count_words_and_grams


def embed_text(text):
    """The 256 components (Python floats holding single-precision values) of the text's vector."""
    if is_blank(text):
        return [0.0] * DIMENSIONS
    lowered = text.lower()  # full default lower-case mapping, Final_Sigma included
    acc = [0.0] * DIMENSIONS
    for name, keywords in CONCEPT_KEYWORDS:
        hits = sum(1 for kw in keywords if kw in lowered)
        if hits:
            w = (math.log(hits) + 1.0) * 3.2
            _add(acc, "CONCEPT:" + name + ":0", w)
            _add(acc, "CONCEPT:" + name + ":1", 0.75 * w)
    grams, words = _count_words_and_grams(lowered)
    for g, n in grams.items():
        _add(acc, "G:" + g, (math.log(n) + 1.0) * (1.3 if len(g) == 3 else 1.0))
    for word, n in words.items():
        _add(acc, "A:" + word, (math.log(n) + 1.0) * 1.4)
    s = 0.0
    for v in acc:
        s += v * v
    norm = math.sqrt(s)
    if not norm > 1e-12:
        return [0.0] * DIMENSIONS
    r = 1.0 / norm
    # Round each component to single precision, as the stored form keeps it.
    return list(struct.unpack("<256f", struct.pack("<256f", *[a * r for a in acc])))


def to_blob(vector):
    """The stored form: 256 little-endian single-precision values, 1,024 bytes."""
    return struct.pack("<256f", *vector)


def from_blob(blob):
    """The 256 components of a stored vector, or None when the blob is not 1,024 bytes."""
    if blob is None or len(blob) != BLOB_BYTES:
        return None
    return struct.unpack("<256f", blob)


def embed_blob(text):
    return to_blob(embed_text(text))


if __name__ == "__main__":  # prints the non-zero components of each argument's vector
    for arg in sys.argv[1:]:
        vec = embed_text(arg)
        print(arg, {i: round(v, 6) for i, v in enumerate(vec) if v})


def vector_digest(model_id, text):
    """The digest a block's vector is stored with (block_vectors.content_hash): a vector whose
    digest differs from its block's current one was made from text that has changed since."""
    return hashlib.sha256((model_id + "\n" + (text or "")).encode("utf-8")).hexdigest()
