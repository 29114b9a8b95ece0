/*
 * Builds a repeatable database of invented cards as GBK text, one line per card, from a count and
 * a seed. Word lists and effect templates are converted once, on first use, and then only read; a
 * card writer draws from them and from the shared vocabulary. One random stream runs through the
 * whole database, so adding, dropping or moving a single draw changes what follows it. Within a
 * card, kind and subtype are drawn first, then the Chinese name, the effect and the remaining
 * fields; the Japanese name and rarity are drawn while the line is being written.
 */
#include "cardgen_core.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/card_model.h"
#include "core/gbk.h"

namespace cardgen {
namespace {

// SplitMix64: tiny, fast and, unlike the standard distributions, the same on every library.
class CRandom {
public:
    // Any seed will do, zero included, because the state is stepped before it is used.
    explicit CRandom(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        // The step is odd, so the state passes through all 2^64 values before it repeats. The
        // mixing below shapes only the result and does not feed back into the state.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in 0..n-1 (n > 0).
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32); }
    // True for p of the 100 possible values: 0 is never true and 100 always is. It uses up one
    // draw whatever p is.
    bool Percent(std::uint32_t p) { return Below(100) < p; }
    template <class T>
    const T& Pick(const std::vector<T>& pool) {
        // The pool must not be empty, since Below(0) gives 0 and there would be no element 0. The
        // result refers into the pool; PickFresh relies on that to tell clauses apart by address.
        return pool[Below(static_cast<std::uint32_t>(pool.size()))];
    }
    // Index into `weights`, chosen in proportion to them.
    template <std::size_t N>
    int Weighted(const int (&weights)[N]) {
        // The weights may have any positive total. With {15, 5, 3} and r = 17, the first weight is
        // passed and leaves 2, which is below 5, so index 1 is chosen.
        int total = 0;
        for (int w : weights) total += w;
        int r = static_cast<int>(Below(static_cast<std::uint32_t>(total)));
        for (std::size_t i = 0; i < N; ++i) {
            if (r < weights[i]) return static_cast<int>(i);
            r -= weights[i];
        }
        // Not reached while the weights are non-negative and their total is positive, because r
        // starts below the total.
        return static_cast<int>(N) - 1;
    }

private:
    // The whole state of the generator; equal states give equal sequences.
    std::uint64_t m_state;
};

// The input is text built into the program, so a failed conversion is a programming error and
// throws instead of dropping the entry.
std::string ToGbk(std::string_view utf8) {
    std::optional<std::string> gbk = gbk::FromUtf8(utf8);
    if (!gbk) throw std::logic_error("cardgen: text without a GBK form: " + std::string(utf8));
    return *gbk;
}

// Keeps the order of the list, which decides what a given random number picks.
std::vector<std::string> ToGbk(std::initializer_list<std::string_view> utf8) {
    std::vector<std::string> out;
    out.reserve(utf8.size());
    for (std::string_view t : utf8) out.push_back(ToGbk(t));
    return out;
}

// Counts characters, not bytes: 白龙 takes 4 bytes and counts as 2, LV5 takes 3 and counts as 3. The
// text must start at a character boundary. A lone lead byte at the end counts as one character.
int CharCount(std::string_view gbkText) {
    int chars = 0;
    for (std::size_t i = 0; i < gbkText.size(); ++chars) i += gbk::IsLeadByte(gbkText[i]) ? 2 : 1;
    return chars;
}

// An effect clause is a sequence of fixed text and slots filled per card.
enum ESlot { kText, kSlotCount, kSlotAtk, kSlotPoints, kSlotAttribute, kSlotRace, kSlotCardName, kSlotLevel };
// For fixed text, the bytes and their length are stored ready to use. For a slot both stay empty,
// because its length is known only once it is filled.
struct SPiece {
    ESlot slot = kText;
    std::string gbk;
    int chars = 0;
};
using Clause = std::vector<SPiece>;

// Templates are split while still UTF-8: in GBK a '{' or '}' byte can be the trail of a character.
Clause ParseClause(std::string_view utf8) {
    // "支付{P}基本分才能发动。" becomes three pieces: text, a points slot, text.
    Clause clause;
    auto addText = [&](std::string_view text) {
        // A slot at the start or end of a template, or right after another slot, would otherwise
        // leave an empty piece.
        if (text.empty()) return;
        SPiece piece;
        piece.gbk = ToGbk(text);
        piece.chars = CharCount(piece.gbk);
        clause.push_back(std::move(piece));
    };
    std::size_t start = 0;
    for (std::size_t open = utf8.find('{'); open != std::string_view::npos; open = utf8.find('{', start)) {
        addText(utf8.substr(start, open - start));
        SPiece piece;
        // at() throws if the template ends right after the brace.
        switch (utf8.at(open + 1)) {
            case 'N':
                piece.slot = kSlotCount;
                break;
            case 'A':
                piece.slot = kSlotAtk;
                break;
            case 'P':
                piece.slot = kSlotPoints;
                break;
            case 'T':
                piece.slot = kSlotAttribute;
                break;
            case 'R':
                piece.slot = kSlotRace;
                break;
            case 'C':
                piece.slot = kSlotCardName;
                break;
            case 'L':
                piece.slot = kSlotLevel;
                break;
            default:
                throw std::logic_error("cardgen: unknown slot in " + std::string(utf8));
        }
        clause.push_back(std::move(piece));
        // A slot takes exactly three bytes, brace, letter, brace, so the text goes on at open + 3.
        start = open + 3;
    }
    // The text after the last slot, or the whole template if it has none.
    addText(utf8.substr(start));
    return clause;
}

std::vector<Clause> ParseClauses(std::initializer_list<std::string_view> utf8) {
    std::vector<Clause> out;
    for (std::string_view t : utf8) out.push_back(ParseClause(t));
    return out;
}

// Everything a card is made of, converted to GBK once.
struct SPools {
    // Chinese names: prefix + core (+ suffix).
    std::vector<std::string> monsterPrefix, monsterCore, monsterSuffix;
    // Spell and trap names have no suffix list; only monster names can get a third part.
    std::vector<std::string> spellPrefix, spellCore, trapPrefix, trapCore;
    // Japanese-style names: kanji words, katakana words and the joints between them.
    std::vector<std::string> jpKanji, jpKana;
    std::string jpNo, jpDot;
    std::string rareWord, quoteOpen, quoteClose, plus, ideographicSpace, descends;
    // Openers may come before an action and closers may end an effect. The action lists are
    // separate because ActionsFor chooses one by kind and subtype.
    std::vector<Clause> openers, monsterActions, spellActions, equipActions, fieldActions, trapActions,
        counterActions, closers;
    Clause rareClause;
};

// Both the order and the length of these lists affect the output, since a draw is scaled to the
// size of its list. Adding one word therefore changes the database that a given seed produces.
SPools BuildPools() {
    SPools p;
    p.monsterPrefix =
        ToGbk({"青眼", "真红眼",   "黑暗", "混沌", "暗黑", "光明", "圣",   "古代",   "电子",   "元素",
               "幻影", "冰结界的", "炎狱", "雷电", "深渊", "星尘", "银河", "恶魔",   "神圣",   "魔导",
               "钢铁", "翡翠",     "苍穹", "暴风", "地狱", "天空", "大地", "森林的", "沙漠的", "深海",
               "月光", "太阳",     "机甲", "水晶", "黄金", "白银", "终焉", "守护",   "隐秘",   "迷宫"});
    p.monsterCore =
        ToGbk({"白龙", "黑龙", "魔术师", "战士", "骑士",   "巨人", "天使", "剑士", "魔女", "守卫",
               "斗士", "巫师", "龙骑士", "猎犬", "机械兵", "傀儡", "魔兽", "海兽", "凤凰", "独角兽",
               "蛇神", "巨龙", "武者",   "弓手", "僧侣",   "狮子", "猛虎", "翼龙", "飞鸟", "甲虫",
               "花精", "石像", "幽灵",   "死神", "女神",   "将军", "术士", "海龙", "妖精", "魔王"});
    p.monsterSuffix = ToGbk({"之王", "改", "Ⅱ", "LV5", "LV7", "零式", "-极", "X"});
    p.spellPrefix = ToGbk({"强欲", "贪欲", "死者", "黑洞", "大风暴", "旋风", "封印", "光之", "神秘", "古代",
                           "禁忌", "圣",   "魔导", "融合", "次元",   "天使", "恶魔", "龙之", "暗黑", "王家"});
    p.spellCore = ToGbk({"之壶", "苏生", "之书", "之剑", "秘药", "契约", "领域", "神殿", "圣域", "结界",
                         "增援", "仪式", "回收", "交换", "解放", "召唤", "祝福", "咒文", "卷轴", "宝珠"});
    p.trapPrefix = ToGbk({"圣",   "神之", "激流", "奈落", "魔法", "次元", "王宫", "强制", "破坏", "镜之",
                          "光之", "暗之", "无限", "威吓", "死亡", "守护", "连锁", "古代", "时之", "血之"});
    p.trapCore = ToGbk({"防护罩", "宣告", "葬",   "落穴", "筒",   "封印", "反击", "束缚", "诅咒", "咆哮",
                        "审判",   "裁决", "力场", "陷阱", "牢狱", "障壁", "警报", "逆转", "报复", "大爆发"});
    // Japanese forms such as 黒 (FC 5C) and 頭, 館, 鬪 (trail byte 5E, the separator) on purpose: real
    // databases are full of them. 黒 悪 戦 also have no glyph in a Chinese Ming font (AR PL UMing), so
    // the demo shows whether the window's font chain draws every character.
    p.jpKanji = ToGbk({"青眼", "白龍", "黒竜", "闇",   "聖",     "炎",     "氷結界", "雷",   "古代", "電子",
                       "機械", "魔導", "騎士", "戦士", "剣士",   "魔術師", "天使",   "悪魔", "巨神", "帝",
                       "皇",   "双頭", "鬪士", "神殿", "館",     "封印",   "呪縛",   "罠",   "魔法", "奮迅",
                       "星",   "銀河", "深淵", "幻影", "守護者", "破壊",   "墓地",   "死者", "蘇生", "龍"});
    p.jpKana =
        ToGbk({"ドラゴン",     "マジシャン",   "ナイト",   "ブラック",     "ホワイト",     "サイバー",
               "ジャイアント", "エンジェル",   "デーモン", "ウォリアー",   "ガーディアン", "バスター",
               "ブレイド",     "フェニックス", "ゴーレム", "ヴァンパイア", "ハーピィ",     "ライトニング",
               "ストーム",     "ソード",       "シールド", "カオス",       "ネオス",       "ゴブリン",
               "スライム",     "ユニコーン",   "キメラ",   "ワイバーン",   "ガーゴイル",   "ミラー"});
    p.jpNo = ToGbk("の");
    p.jpDot = ToGbk("·");
    p.rareWord = ToGbk(kRareWordUtf8);
    p.quoteOpen = ToGbk("「");
    p.quoteClose = ToGbk("」");
    p.plus = ToGbk("＋");
    p.ideographicSpace = ToGbk("　");
    p.descends = ToGbk("降临。");
    // These are conditions or costs, most of them ending in a comma, so an action has to follow;
    // AppendEffect adds the two together and takes them back together.
    p.openers = ParseClauses(
        {"这张卡召唤·特殊召唤成功时，", "这张卡被战斗破坏送去墓地时，", "自己的主要阶段时，", "1回合1次，",
         "对方怪兽的攻击宣言时，", "这张卡在场上表侧表示存在的场合，", "自己场上有{T}属性怪兽存在的场合，",
         "这张卡反转时，", "自己的准备阶段时，", "丢弃1张手卡，", "以对方场上1只怪兽为对象，",
         "支付{P}基本分才能发动。", "把自己场上1只{R}族怪兽解放，", "这张卡从手卡送去墓地的场合，"});
    p.monsterActions = ParseClauses({"从卡组把1只{T}属性怪兽加入手卡。",
                                     "选择对方场上{N}张卡破坏。",
                                     "给与对方{P}分伤害。",
                                     "自己回复{P}基本分。",
                                     "自己场上的{R}族怪兽的攻击力上升{P}。",
                                     "从自己墓地选择1只{R}族怪兽特殊召唤。",
                                     "这张卡的攻击力上升{P}。",
                                     "从卡组抽{N}张卡。",
                                     "那只怪兽的效果无效化。",
                                     "这张卡可以直接攻击对方玩家。",
                                     "攻击力{A}以下的怪兽不能攻击宣言。",
                                     "把1张{C}从卡组加入手卡。",
                                     "场上的{L}星以下的怪兽全部回到持有者手卡。",
                                     "这个效果在对方回合也能发动。",
                                     "把这张卡从游戏中除外。",
                                     "这张卡不会被战斗破坏。",
                                     "那只怪兽的攻击无效。",
                                     "双方玩家各自从卡组抽{N}张卡。",
                                     "这张卡在同1次的战斗阶段中可以作2次攻击。",
                                     "从手卡把1只{L}星以下的{R}族怪兽特殊召唤。"});
    p.spellActions =
        ParseClauses({"从卡组抽{N}张卡。", "选择场上1张魔法·陷阱卡破坏。", "场上的怪兽全部破坏。",
                      "选择自己墓地1只怪兽特殊召唤。", "从卡组把1张{C}加入手卡。", "自己回复{P}基本分。",
                      "给与对方{P}分伤害。", "把手卡·自己场上的怪兽作为融合素材，把1只融合怪兽融合召唤。",
                      "这张卡的发动后，这个回合自己不能进行战斗阶段。",
                      "选择对方场上{N}只攻击力{A}以下的怪兽回到持有者手卡。"});
    // Used for equip spells only; equip traps draw from the general trap actions.
    p.equipActions = ParseClauses(
        {"只能给{R}族怪兽装备。", "装备怪兽的攻击力上升{P}。", "装备怪兽的守备力下降{P}。",
         "装备怪兽被战斗破坏的场合，作为代替把这张卡破坏。", "装备怪兽不会成为对方的效果的对象。",
         "装备怪兽战斗破坏对方怪兽送去墓地时，给与对方{P}分伤害。",
         "这张卡从场上送去墓地时，从卡组抽{N}张卡。"});
    p.fieldActions = ParseClauses(
        {"场上的{T}属性怪兽的攻击力上升{P}，守备力下降{P}。", "场上的{R}族怪兽的攻击力·守备力上升{P}。",
         "1回合1次，自己可以把1只{L}星以下的怪兽通常召唤。", "双方的准备阶段时，回合玩家回复{P}基本分。",
         "场上的{R}族怪兽不会被效果破坏。", "只要这张卡在场地区域存在，对方不能把{L}星以上的怪兽特殊召唤。"});
    p.trapActions = ParseClauses(
        {"选择对方场上{N}张卡破坏。", "那只攻击怪兽破坏。", "对方场上攻击表示的怪兽全部破坏。",
         "选择自己墓地1只{R}族怪兽特殊召唤。", "那次战斗发生的对自己的战斗伤害变成0。", "给与对方{P}分伤害。",
         "直到这个回合的结束阶段时，对方不能把怪兽召唤。", "场上的怪兽的攻击力下降{P}。"});
    p.counterActions = ParseClauses(
        {"对方把魔法·陷阱卡发动时才能发动。那个发动无效并破坏。",
         "怪兽的召唤·反转召唤·特殊召唤无效，那些怪兽破坏。", "支付{P}基本分才能发动。",
         "魔法·陷阱·怪兽的效果发动时才能发动。那个发动无效。", "丢弃1张手卡才能发动。",
         "对方把怪兽的效果发动时才能发动。那个发动无效并破坏。", "那次召唤无效，那只怪兽回到持有者卡组。",
         "自己场上有{R}族怪兽存在的场合才能发动。", "把自己墓地1张陷阱卡除外，那个发动无效并除外。"});
    p.closers =
        ParseClauses({"这个卡名的效果1回合只能使用1次。", "这个效果发动的回合，自己不能进行战斗阶段。",
                      "（这个卡名的卡在1回合只能发动1张。）", "此效果1回合只能使用1次。"});
    // The rare word shows up in its cards' effects in a fixed clause, never through the pools.
    p.rareClause =
        ParseClause(std::string("这张卡的卡名在规则上也当作「") + std::string(kRareWordUtf8) + "」卡使用。");
    return p;
}

// Built on the first call and kept until the program ends, so references and clause addresses
// taken from it stay valid. If building throws, the next call tries again.
const SPools& Pools() {
    static const SPools pools = BuildPools();
    return pools;
}

// Writes cards one after another from a single random stream. Some members hold details of the
// current card so that the helpers can read them, so a writer handles one card at a time.
class CCardWriter {
public:
    // The low 32 bits of the constant are zero, so the seed fills them unchanged and different
    // seeds start from different states.
    explicit CCardWriter(std::uint32_t seed)
        : m_rng(0xCA4D'0000'0000'0000ull ^ seed), m_pools(Pools()), m_vocab(Vocabulary()) {}

    // Appends card `number` as one CR LF terminated line and records its facts.
    void AppendCard(int number, std::string& out, SDatabaseFacts& facts) {
        // These add up to 100, so each weight is a percentage.
        static constexpr int kKindWeights[] = {15, 5, 3, 35, 22, 20};  // ECardKind order
        const int kind = m_rng.Weighted(kKindWeights);
        // One card in ten gets a short line, which ends after the card number, without Japanese
        // name and rarity.
        const bool full = m_rng.Below(10) != 0;
        const bool rare = m_rng.Below(100) == 0;
        // Relies on the monster kinds coming before spell and trap in ECardKind, with the effect
        // monster as the last of them.
        const bool monster = kind <= kKindEffectMonster;
        // Drawn first: the effect text depends on them.
        if (kind == kKindSpell) {
            static constexpr int kSpellTypeWeights[] = {45, 15, 15, 10, 15};  // 普通 速攻 永久 地形 装备
            m_spellType = m_rng.Weighted(kSpellTypeWeights);
        } else if (kind == kKindTrap) {
            static constexpr int kTrapTypeWeights[] = {55, 15, 25, 5};  // 普通 反击 永久 装备
            m_trapType = m_rng.Weighted(kTrapTypeWeights);
        }

        std::string name;
        AppendChineseName(kind, rare, name);
        // The buffer is reused from card to card. Without this, a normal monster, which gets no
        // effect, would carry the text of the card before it.
        m_effect.clear();
        if (kind != kKindNormalMonster) AppendEffect(kind, rare, m_effect);

        // Fields that do not apply to the kind stay empty but are still written, so the later
        // columns keep their places.
        std::string_view level, attribute, race, speed, spellType, trapType;
        std::string atk, def;
        if (monster) {
            const int lv = MonsterLevel(kind);
            // The level list must run upwards from 1, as level n is taken from index n - 1.
            level = m_vocab.levels[lv - 1].gbk;
            attribute =
                m_rng.Below(100) == 0 ? m_vocab.attributes.back().gbk : m_rng.Pick(m_vocab.attributes).gbk;
            race = m_rng.Pick(m_vocab.races).gbk;
            // Two separate draws, so attack and defence vary independently within the range for
            // the level.
            atk = BattleValue(lv);
            def = BattleValue(lv);
        }
        if (kind == kKindEffectMonster) {
            // Index 0 is speed 1. Most effect monsters get that, the remaining 15 percent speed 2.
            speed = m_vocab.effectSpeeds[m_rng.Percent(85) ? 0 : 1].gbk;
        } else if (kind == kKindSpell) {
            speed = m_vocab.effectSpeeds[m_spellType == 1 ? 1 : 0].gbk;  // quick-play spells are speed 2
            spellType = m_vocab.spellTypes[m_spellType].gbk;
        } else if (kind == kKindTrap) {
            speed = m_vocab.effectSpeeds[m_trapType == 1 ? 2 : 1].gbk;  // counter traps are speed 3
            trapType = m_vocab.trapTypes[m_trapType].gbk;
        }
        // Six percent of the cards go to the last pack, the others evenly to the first 17, so the
        // vocabulary needs at least 17 packs.
        const std::string_view pack =
            m_rng.Percent(6) ? m_vocab.packs.back().gbk : m_vocab.packs[m_rng.Below(17)].gbk;

        // This order is the column order of the file. The entries are views, so the strings behind
        // them must not change until the loop below has copied them.
        const std::string_view fields[] = {m_vocab.kinds[kind].gbk,
                                           name,
                                           level,
                                           attribute,
                                           race,
                                           atk,
                                           def,
                                           speed,
                                           spellType,
                                           trapType,
                                           pack,
                                           m_effect};
        for (std::string_view f : fields) {
            out += f;
            // This byte can also be the second half of a GBK character, so a reader has to step
            // through the line by character and not search for the bare byte.
            out += '^';
        }
        // Twelve fields, each followed by a separator, come before it, so the number is the
        // thirteenth field. A short line has 12 separators and a full one 14.
        out += std::to_string(number);
        if (full) {
            out += '^';
            AppendJapaneseName(out);
            out += '^';
            // The percentages follow the order of the rarity list, which must have at least eight
            // entries.
            static constexpr int kRarityWeights[] = {40, 10, 15, 15, 10, 4, 3, 3};
            out += m_vocab.rarities[m_rng.Weighted(kRarityWeights)].gbk;
        } else {
            ++facts.shortLines;
        }
        out += "\r\n";
        // The counters are indexed by the value of ECardKind.
        ++facts.kindCards[kind];
        if (rare) ++facts.rareWordCards;
    }

private:
    int MonsterLevel(int kind) {
        switch (kind) {
            case kKindFusionMonster:
                return 5 + static_cast<int>(m_rng.Below(8));  // 5..12
            case kKindRitualMonster:
                return 4 + static_cast<int>(m_rng.Below(7));  // 4..10
            default: {
                // Levels 1 to 12 for normal and effect monsters. The total is 86, and levels 1 to
                // 4 make up 43 of it, so half of these monsters are at level 4 or lower.
                static constexpr int kLevelWeights[] = {3, 6, 12, 22, 10, 10, 9, 7, 3, 2, 1, 1};
                return 1 + m_rng.Weighted(kLevelWeights);
            }
        }
    }

    // Attack or defence: mostly hundreds that grow with the level, a few fifties, zeros and "?".
    std::string BattleValue(int level) {
        if (m_rng.Below(100) == 0) return "?";
        if (m_rng.Percent(5)) return "0";
        // Both limits are in hundreds. Level 4 gives 1 to 19, so 100 to 1900; level 5 gives 1300
        // to 2600, level 7 gives 2000 to 3000 and level 10 gives 2000 to 4500.
        const int top = level <= 4 ? 19 : level <= 6 ? 26 : level <= 8 ? 30 : 45;
        const int bottom = level <= 4 ? 1 : level <= 6 ? 13 : 20;
        int value =
            (bottom + static_cast<int>(m_rng.Below(static_cast<std::uint32_t>(top - bottom + 1)))) * 100;
        // Added after the range is applied, so a level 4 value can reach 1950.
        if (m_rng.Percent(10)) value += 50;
        return std::to_string(value);
    }

    // In a rare card the fixed word takes the place of the prefix, and no prefix is drawn. All
    // monster kinds share the last branch, where 12 percent of the names get a suffix.
    void AppendChineseName(int kind, bool rare, std::string& out) {
        const SPools& p = m_pools;
        if (kind == kKindSpell) {
            out += rare ? p.rareWord : m_rng.Pick(p.spellPrefix);
            out += m_rng.Pick(p.spellCore);
        } else if (kind == kKindTrap) {
            out += rare ? p.rareWord : m_rng.Pick(p.trapPrefix);
            out += m_rng.Pick(p.trapCore);
        } else {
            out += rare ? p.rareWord : m_rng.Pick(p.monsterPrefix);
            out += m_rng.Pick(p.monsterCore);
            if (m_rng.Percent(12)) out += m_rng.Pick(p.monsterSuffix);
        }
    }

    // A quoted name of another card, as effects refer to them; never the rare word.
    void AppendQuotedName(std::string& out) {
        // The name is put together on the spot from the ordinary word lists, so the database need
        // not contain a card with that name.
        const SPools& p = m_pools;
        out += p.quoteOpen;
        switch (m_rng.Below(3)) {
            case 0:
                out += m_rng.Pick(p.spellPrefix);
                out += m_rng.Pick(p.spellCore);
                break;
            case 1:
                out += m_rng.Pick(p.trapPrefix);
                out += m_rng.Pick(p.trapCore);
                break;
            default:
                out += m_rng.Pick(p.monsterPrefix);
                out += m_rng.Pick(p.monsterCore);
                break;
        }
        out += p.quoteClose;
    }

    // Picks one of four word patterns with equal chance. It is drawn independently of the Chinese
    // name, so the two names of a card do not translate each other.
    void AppendJapaneseName(std::string& out) {
        const SPools& p = m_pools;
        switch (m_rng.Below(4)) {
            case 0:  // 青眼の白龍
                out += m_rng.Pick(p.jpKanji);
                out += p.jpNo;
                out += m_rng.Pick(p.jpKanji);
                break;
            case 1:  // ブラック·マジシャン
                out += m_rng.Pick(p.jpKana);
                out += p.jpDot;
                out += m_rng.Pick(p.jpKana);
                break;
            case 2:  // 暗黒ドラゴン
                out += m_rng.Pick(p.jpKanji);
                out += m_rng.Pick(p.jpKana);
                break;
            default:  // サイバー戦士
                out += m_rng.Pick(p.jpKana);
                out += m_rng.Pick(p.jpKanji);
                break;
        }
    }

    // Appends a clause with its slots filled; returns its length in characters.
    int AppendClause(const Clause& clause, std::string& out) {
        int chars = 0;
        for (const SPiece& piece : clause) {
            // Marks where this piece begins, so that a filled slot can be measured afterwards.
            const std::size_t before = out.size();
            switch (piece.slot) {
                case kText:
                    out += piece.gbk;
                    break;
                case kSlotCount:
                    // A single digit from 1 to 3.
                    out += static_cast<char>('1' + m_rng.Below(3));
                    break;
                case kSlotAtk:
                    // 500 to 3000 in steps of 500.
                    out += std::to_string(500 * (1 + m_rng.Below(6)));
                    break;
                case kSlotPoints:
                    // 300 to 2000 in steps of 100.
                    out += std::to_string(100 * (3 + m_rng.Below(18)));
                    break;
                case kSlotAttribute:
                    out += m_rng.Pick(m_vocab.attributes).gbk;
                    break;
                case kSlotRace:
                    out += m_rng.Pick(m_vocab.races).gbk;
                    break;
                case kSlotCardName:
                    AppendQuotedName(out);
                    break;
                case kSlotLevel:
                    // Levels 2 to 8.
                    out += std::to_string(2 + m_rng.Below(7));
                    break;
            }
            // Fixed text brings its stored length. A slot is counted from the bytes it has just
            // added, which begin at a character boundary.
            chars += piece.slot == kText ? piece.chars : CharCount(std::string_view(out).substr(before));
        }
        return chars;
    }

    // Effect text of kEffectMinChars..kEffectMaxChars characters: clauses are added until a
    // drawn target length is reached, and the last one is taken back if it overshoots the maximum
    // (no clause is long enough for that to fall below the minimum).
    void AppendEffect(int kind, bool rare, std::string& out) {
        const SPools& p = m_pools;
        // Both limits are possible targets, hence the + 1.
        const int target =
            kEffectMinChars + static_cast<int>(m_rng.Below(kEffectMaxChars - kEffectMinChars + 1));
        int chars = 0;
        if (kind == kKindFusionMonster) {  // materials first: 「A」＋「B」
            AppendQuotedName(out);
            out += p.plus;
            AppendQuotedName(out);
            out += p.ideographicSpace;
            // Counting the whole of `out` is right only because the caller hands it over empty;
            // the same holds for the ritual text below.
            chars = CharCount(out);
        } else if (kind == kKindRitualMonster) {  // 「...仪式」降临。
            out += p.quoteOpen + m_rng.Pick(p.spellPrefix);
            out += m_rng.Pick(p.spellCore) + p.quoteClose + p.descends;
            chars = CharCount(out);
        }
        if (rare) chars += AppendClause(p.rareClause, out);
        const std::vector<Clause>& actions = ActionsFor(kind);
        // Repeats are avoided within one effect only; the next card may use the same clauses
        // again.
        m_used.clear();
        // Does not run at all if the opening text has already reached the target.
        while (chars < target) {
            const std::size_t before = out.size();
            int added = 0;
            if (m_rng.Percent(35)) added += AppendClause(PickFresh(p.openers), out);
            added += AppendClause(PickFresh(actions), out);
            // An opener and its action are dropped as a pair, so no condition is left without a
            // consequence. The random draws spent on them are not taken back.
            if (chars + added > kEffectMaxChars && chars >= kEffectMinChars) {
                out.resize(before);
                break;
            }
            chars += added;
        }
        if (m_rng.Percent(25)) {  // a closing restriction, when it still fits
            const std::size_t before = out.size();
            // The clause is written first and measured afterwards, because its slots have no
            // length until they are filled. `chars` is not updated, as nothing after this needs
            // it.
            if (chars + AppendClause(m_rng.Pick(p.closers), out) > kEffectMaxChars) out.resize(before);
        }
    }

    // A clause not yet used in this text, as far as a few tries find one: real texts seldom repeat.
    const Clause& PickFresh(const std::vector<Clause>& pool) {
        // Clauses are compared by address, which works because the pools do not change. After the
        // first pick there are at most three more, and the last is used even if it repeats, so a
        // small pool cannot cause an endless loop.
        const Clause* clause = &m_rng.Pick(pool);
        for (int tries = 0; tries < 3 && std::find(m_used.begin(), m_used.end(), clause) != m_used.end();
             ++tries) {
            clause = &m_rng.Pick(pool);
        }
        m_used.push_back(clause);
        return *clause;
    }

    // The kind is tested before the subtype because m_spellType and m_trapType keep their values
    // from earlier cards of those kinds. The numbers are positions in the type lists: 3 is field
    // and 4 equip for spells, 1 is counter for traps.
    const std::vector<Clause>& ActionsFor(int kind) const {
        const SPools& p = m_pools;
        if (kind == kKindSpell) {
            if (m_spellType == 3) return p.fieldActions;
            if (m_spellType == 4) return p.equipActions;
            return p.spellActions;
        }
        if (kind == kKindTrap) return m_trapType == 1 ? p.counterActions : p.trapActions;
        return p.monsterActions;
    }

    CRandom m_rng;
    // References to shared tables that must outlive the writer.
    const SPools& m_pools;
    const SVocabulary& m_vocab;
    // A member so that its memory is reused for the next card.
    std::string m_effect;
    // These point into the pools and own nothing.
    std::vector<const Clause*> m_used;  // clauses of the effect being written
    int m_spellType = 0;                // index into the spell types of the current card
    int m_trapType = 0;                 // index into the trap types of the current card
};

}  // namespace

// A count of zero or less gives no text and leaves the facts at their defaults.
SDatabase GenerateDatabase(int cards, std::uint32_t seed) {
    SDatabase db;
    if (cards <= 0) return db;
    db.facts.cards = cards;
    // An estimate of 300 bytes per card, 90,000 for 300 cards. It only saves reallocation; longer
    // text still fits.
    db.bytes.reserve(static_cast<std::size_t>(cards) * 300);
    CCardWriter writer(seed);
    // The count does not enter into any draw, so with the same seed a database of 100 cards equals
    // the first 100 lines of a larger one.
    for (int number = 1; number <= cards; ++number) writer.AppendCard(number, db.bytes, db.facts);
    db.facts.bytes = db.bytes.size();
    return db;
}

}  // namespace cardgen
