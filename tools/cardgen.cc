// cardgen: writes a synthetic card database (DIR/file/ocg.cqdb) and, on request, one picture per
// card (DIR/image/N.jpg) plus the start-up picture DIR/image/0.jpg, laid out as the program
// expects to find them under its working directory.

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "cardgen_core.h"
#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/gbk.h"
#include "core/program.h"

namespace {

// Printed to stdout for --help and to stderr after an argument error. The defaults it names, 300
// cards and seed 1, are set separately in main, so a change there needs one here too.
constexpr char kUsage[] =
    "usage: cardgen --out DIR [--cards N] [--seed S] [--pictures]\n"
    "\n"
    "Writes a synthetic Tavlora card database of N cards (default 300) to DIR/file/ocg.cqdb: GBK,\n"
    "CR LF line ends, card n on line n. The same seed (default 1) always gives the same file.\n"
    "--pictures also draws DIR/image/0.jpg (start-up picture) and DIR/image/n.jpg for every card.\n";

// Only the widths and the footer follow these two constants. The other rows of DrawCard sit at
// fixed heights: name bar from 14, type row from 52, artwork from 76, text box 280 to 352, footer
// from 354.
constexpr int kPictureWidth = 264;
constexpr int kPictureHeight = 380;

// The steady clock is used because it does not jump when the system time is set.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Accepts plain decimal digits up to `max`. The first character is checked by hand because
// strtoull skips spaces and takes a sign, so "-1" would come back as a huge number. A null `text`
// means that the option was the last argument. `value` may be overwritten even when the result is
// false.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and leaves it alone on success, so an old error must
    // be cleared first.
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && value <= max;
}

// Opens in binary mode so that the CR LF line ends reach the disk unchanged.
bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the condition so that the file is closed after a short write too. Its
    // result counts because buffered bytes may fail to reach the disk only at this point.
    return std::fclose(f) == 0 && ok;
}

// Card fields are GBK bytes, while Qt text is Unicode, so each field passes through here before it
// is drawn.
QString Utf8(std::string_view gbkText) {
    return QString::fromStdString(gbk::ToUtf8(gbkText));
}

// The Chinese font the deps script installs, else any font that can write Simplified Chinese.
QString ChineseFontFamily() {
    const QString preferred = QStringLiteral("AR PL UMing CN");
    if (QFontDatabase::families().contains(preferred)) return preferred;
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    return chinese.isEmpty() ? QString() : chinese.first();
}

// Draws `text` centred in `rect`, shrinking the font until it fits the width.
void DrawFitted(QPainter& painter, const QRect& rect, const QString& text, QFont font, int pixelSize,
                int flags = Qt::AlignCenter) {
    // Sizes are tried downwards, from 22 to 9 for a size of 22. If none fits, the loop ends with
    // 8, which is used unmeasured, so a very long text can still be wider than the rectangle.
    for (; pixelSize > 8; --pixelSize) {
        font.setPixelSize(pixelSize);
        if (QFontMetrics(font).horizontalAdvance(text) <= rect.width()) break;
    }
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.drawText(rect, flags, text);
}

// Ten corners, 36 degrees apart, alternate between the outer radius and 0.45 of it, which gives
// five points. The first angle is -90 degrees, straight up, because y grows downwards.
QPainterPath Star(QPointF centre, double outer) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? outer : outer * 0.45;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        if (i == 0) {
            path.moveTo(p);
        } else {
            path.lineTo(p);
        }
    }
    path.closeSubpath();
    return path;
}

// The switch has no default label, so a compiler that warns about unhandled enum values can point
// out a new kind. Unknown kinds leave the switch and get the grey frame.
QColor FrameColour(ECardKind kind) {
    switch (kind) {
        case kKindEffectMonster:
            return QColor(0xE0, 0x7A, 0x34);  // orange
        case kKindNormalMonster:
            return QColor(0xE3, 0xC2, 0x4A);  // yellow
        case kKindFusionMonster:
            return QColor(0x8E, 0x5F, 0xB5);  // violet
        case kKindRitualMonster:
            return QColor(0x4A, 0x78, 0xC8);  // blue
        case kKindSpell:
            return QColor(0x1E, 0x9A, 0x72);  // green
        case kKindTrap:
            return QColor(0xB8, 0x3E, 0x86);  // magenta
        case kKindUnknown:
            break;
    }
    return QColor(0x80, 0x80, 0x80);
}

// Cheap per-card variety for the artwork, stable for a card number.
std::uint32_t Hash(std::uint32_t x) {
    // Unsigned arithmetic wraps, and the shifts and odd multipliers can each be undone, so two
    // different numbers never give the same hash. Zero maps to zero.
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The card number alone seeds the colours, positions and sizes, so the artwork does not depend on
// the card's text or on the database seed.
void DrawArtwork(QPainter& painter, const QRect& box, int number) {
    std::uint32_t h = Hash(static_cast<std::uint32_t>(number));
    // Each call hashes the previous value and keeps the result in `h`. The added constant stops
    // the chain from sticking at zero, which Hash leaves unchanged.
    auto next = [&h] { return h = Hash(h + 0x9E3779B9u); };
    QLinearGradient sky(box.topLeft(), box.bottomRight());
    sky.setColorAt(0, QColor::fromHsv(static_cast<int>(next() % 360), 110, 235));
    sky.setColorAt(1, QColor::fromHsv(static_cast<int>(next() % 360), 200, 90));
    painter.fillRect(box, sky);
    // The clip keeps the glowing circles, whose centres may lie close to the edge, inside the box.
    // The restore below removes it before the border is drawn, since that pen straddles the edge
    // of the box.
    painter.save();
    painter.setClipRect(box);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        const QPointF c(box.left() + next() % box.width(), box.top() + next() % box.height());
        // The radius runs from 14 to 59 pixels.
        const double r = 14 + next() % 46;
        QRadialGradient glow(c, r);
        QColor colour = QColor::fromHsv(static_cast<int>(next() % 360), 160, 255, 220);
        glow.setColorAt(0, colour);
        // The rim has the same hue with no opacity, so the circle fades out instead of ending at a
        // hard edge.
        colour.setAlpha(0);
        glow.setColorAt(1, colour);
        painter.setBrush(glow);
        painter.drawEllipse(c, r, r);
    }
    painter.restore();
    painter.setPen(QPen(QColor(40, 30, 20), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
}

// Paints from back to front: frame, name bar, type row, artwork, text box, footer. `number` is
// printed in the footer and picks the artwork; the rest comes from the record.
QImage DrawCard(const CCardRecord& card, int number, const QString& cjkFamily) {
    const ECardKind kind = KindOf(card.m_strKind);
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor frame = FrameColour(kind);
    // A new QImage has undefined pixels, so this fill must cover the whole picture before anything
    // else is drawn.
    painter.fillRect(image.rect(), frame.darker(170));
    painter.setPen(Qt::NoPen);
    painter.setBrush(frame);
    painter.drawRoundedRect(QRectF(5, 5, kPictureWidth - 10, kPictureHeight - 10), 8, 8);

    QFont cjk(cjkFamily);
    cjk.setBold(true);
    // Name bar.
    const QRect nameBar(14, 14, kPictureWidth - 28, 34);
    painter.setBrush(frame.lighter(140));
    painter.setPen(QPen(frame.darker(200), 1.5));
    painter.drawRect(nameBar);
    painter.setPen(Qt::black);
    DrawFitted(painter, nameBar.adjusted(6, 0, -6, 0), Utf8(card.m_strNameCn), cjk, 22,
               Qt::AlignVCenter | Qt::AlignLeft);

    // Level stars for monsters, the card type for spells and traps.
    const QRect typeRow(14, 52, kPictureWidth - 28, 20);
    if (IsMonster(kind)) {
        const int level = gbk::Atoi(card.m_strLevel);
        painter.setPen(QPen(QColor(120, 40, 0), 1));
        painter.setBrush(QColor(0xFF, 0xC8, 0x1E));
        // Stars run from right to left, 19 pixels apart. The first centre is at x = 240 and the
        // twelfth at 31, still inside the row that starts at 14; a thirteenth would stick out,
        // hence the limit. A level of zero or less draws none.
        for (int i = 0; i < level && i < 12; ++i) {
            painter.drawPath(Star(QPointF(typeRow.right() - 9 - i * 19, typeRow.center().y() + 1), 8.5));
        }
    } else {
        // A kind that is neither monster nor spell uses the trap type.
        const std::string_view type = kind == kKindSpell ? card.m_strSpellType : card.m_strTrapType;
        painter.setPen(Qt::black);
        QFont small(cjkFamily);
        DrawFitted(painter, typeRow,
                   QStringLiteral("【") + Utf8(card.m_strKind) + QStringLiteral("卡 ") + Utf8(type) +
                       QStringLiteral("】"),
                   small, 15, Qt::AlignVCenter | Qt::AlignRight);
    }

    DrawArtwork(painter, QRect(28, 76, kPictureWidth - 56, 196), number);

    // Text box: kind and race, then attack and defence or the start of the effect.
    const QRect textBox(16, 280, kPictureWidth - 32, 72);
    painter.setPen(QPen(frame.darker(200), 1));
    painter.setBrush(QColor(0xF4, 0xEC, 0xD8));
    painter.drawRect(textBox);
    painter.setPen(Qt::black);
    QFont body(cjkFamily);
    QString line1 = QStringLiteral("【") + Utf8(card.m_strKind);
    if (IsMonster(kind))
        line1 +=
            QStringLiteral("／") + Utf8(card.m_strRace) + QStringLiteral("族／") + Utf8(card.m_strAttribute);
    line1 += QStringLiteral("】");
    // This leaves a strip 22 pixels high at the top of the box; the battle values use the bottom
    // 32 pixels less a margin of 4.
    DrawFitted(painter, textBox.adjusted(6, 4, -6, -46), line1, body, 14, Qt::AlignLeft | Qt::AlignVCenter);
    if (IsMonster(kind)) {
        QFont stats(cjkFamily);
        stats.setBold(true);
        DrawFitted(painter, textBox.adjusted(6, 40, -6, -4),
                   QStringLiteral("ATK/%1  DEF/%2").arg(Utf8(card.m_strAtk), Utf8(card.m_strDef)), stats, 17,
                   Qt::AlignRight | Qt::AlignVCenter);
    }
    if (!card.m_strEffect.empty()) {
        body.setPixelSize(11);
        painter.setFont(body);
        // The effect goes between the first line and the battle values. A monster has 72 - 24 - 30
        // = 18 pixels of height left, other cards 72 - 24 - 4 = 44.
        const QRect effectRect = textBox.adjusted(6, 24, -6, IsMonster(kind) ? -30 : -4);
        // The text is cut to the total width of the lines that fit, counting 14 pixels a line: 18
        // / 14 gives one line of 220 pixels for monsters, 44 / 14 gives three, or 660 pixels, for
        // the others.
        painter.drawText(effectRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                         QFontMetrics(body).elidedText(Utf8(card.m_strEffect), Qt::ElideRight,
                                                       effectRect.width() * (effectRect.height() / 14)));
    }

    // Footer: pack code and card number.
    QFont footer(cjkFamily);
    footer.setPixelSize(13);
    footer.setBold(true);
    painter.setFont(footer);
    painter.setPen(Qt::white);
    const QRect footerRow(16, kPictureHeight - 26, kPictureWidth - 32, 18);
    painter.drawText(footerRow, Qt::AlignLeft | Qt::AlignVCenter, Utf8(card.m_strPack));
    painter.drawText(footerRow, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("No. %1").arg(number));
    return image;
}

QImage DrawTitle(const QString& cjkFamily) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient night(0, 0, 0, kPictureHeight);
    night.setColorAt(0, QColor(0x10, 0x1C, 0x3C));
    night.setColorAt(1, QColor(0x3A, 0x16, 0x50));
    painter.fillRect(image.rect(), night);
    painter.setPen(QPen(QColor(0xD8, 0xB0, 0x4C), 3));
    painter.drawRoundedRect(QRectF(10, 10, kPictureWidth - 20, kPictureHeight - 20), 10, 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xD8, 0x60));
    // The centres run from 52 to 212, so the middle star is at 132, half the picture's width.
    for (int i = 0; i < 5; ++i) painter.drawPath(Star(QPointF(52 + i * 40, 250), 12));

    QFont latin(QStringLiteral("DejaVu Serif"));
    latin.setBold(true);
    painter.setPen(QColor(0xFF, 0xE6, 0x9A));
    DrawFitted(painter, QRect(20, 70, kPictureWidth - 40, 70), QStringLiteral("Tavlora"), latin, 50);
    QFont cjk(cjkFamily);
    cjk.setBold(true);
    painter.setPen(Qt::white);
    DrawFitted(painter, QRect(20, 150, kPictureWidth - 40, 50), QStringLiteral("卡片资料查询器"), cjk, 30);
    QFont version(cjkFamily);
    painter.setPen(QColor(0xC0, 0xC8, 0xE0));
    // The version macro must be a string literal, because it is joined to the text before it at
    // compile time.
    DrawFitted(painter, QRect(20, 300, kPictureWidth - 40, 30), QStringLiteral("版本 " CARDQUERY_VERSION),
               version, 16);
    return image;
}

// Needs g_cards loaded beforehand. Stops at the first picture that cannot be written and leaves
// those already saved in place.
bool WritePictures(const std::filesystem::path& dir, int argc, char** argv) {
    // Pictures need fonts but no screen.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Must follow the platform setting, which Qt reads here, and precede any use of fonts. Qt
    // keeps a reference to `argc`, so that has to outlive `app`, as the parameter does.
    QGuiApplication app(argc, argv);
    const QString family = ChineseFontFamily();
    if (family.isEmpty()) std::fprintf(stderr, "cardgen: no Chinese font found; names may show as boxes\n");
    auto save = [&](const QImage& image, int number) {
        const std::filesystem::path path = dir / (std::to_string(number) + ".jpg");
        if (image.save(QString::fromStdString(path.string()), "JPG", 88)) return true;
        std::fprintf(stderr, "cardgen: cannot write %s\n", path.c_str());
        return false;
    };
    if (!save(DrawTitle(family), 0)) return false;
    // Positions count from 0 and card numbers from 1, so position 0 becomes 1.jpg; 0.jpg is the
    // title picture.
    for (int pos = 0; pos < g_cards.GetSize(); ++pos) {
        if (!save(DrawCard(g_cards[pos], pos + 1, family), pos + 1)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes are 0 for success or help, 1 when output cannot be written and 2 for bad
    // arguments.
    unsigned long long cards = 300, seed = 1;
    std::filesystem::path out;
    bool pictures = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Null when the option is the last argument. A missing or malformed value makes its branch
        // fail, so the argument ends up in the final error branch.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--pictures") {
            pictures = true;
        } else if (arg == "--cards" && ParseNumber(value, 100'000'000, cards)) {
            ++i;
        } else if (arg == "--seed" && ParseNumber(value, UINT32_MAX, seed)) {
            ++i;
        } else if (arg == "--out" && value != nullptr && *value != '\0') {
            out = value;
            ++i;
        } else {
            std::fprintf(stderr, "cardgen: bad or incomplete argument \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "cardgen: --out DIR is required\n%s", kUsage);
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    // The limits given to ParseNumber make both casts lossless: 100,000,000 fits an int and the
    // seed is at most UINT32_MAX.
    const cardgen::SDatabase db =
        cardgen::GenerateDatabase(static_cast<int>(cards), static_cast<std::uint32_t>(seed));
    const double generated = SecondsSince(start);

    std::error_code ec;
    const std::filesystem::path fileDir = out / "file";
    std::filesystem::create_directories(fileDir, ec);
    const std::filesystem::path dbPath = fileDir / "ocg.cqdb";
    // `ec` is tested first, so nothing is written when the folder could not be made. A folder that
    // already exists is no error.
    if (ec || !WriteFile(dbPath, db.bytes)) {
        std::fprintf(stderr, "cardgen: cannot write %s\n", dbPath.c_str());
        return 1;
    }
    // The rare word is a string view, so its length is passed as the precision, which printf takes
    // as an int.
    std::printf(
        "%s: %d cards, %zu bytes, %d short lines, %d with the word %.*s; generated in %.2f s, written in "
        "%.2f s\n",
        dbPath.c_str(), db.facts.cards, db.facts.bytes, db.facts.shortLines, db.facts.rareWordCards,
        static_cast<int>(cardgen::kRareWordUtf8.size()), cardgen::kRareWordUtf8.data(), generated,
        SecondsSince(start) - generated);

    if (pictures) {
        const auto picturesStart = std::chrono::steady_clock::now();
        const std::filesystem::path imageDir = out / "image";
        std::filesystem::create_directories(imageDir, ec);
        if (ec) {
            std::fprintf(stderr, "cardgen: cannot create %s\n", imageDir.c_str());
            return 1;
        }
        // The pictures are drawn from the bytes just generated, passed through the program's own
        // loader instead of being read back from disk.
        g_cards.LoadFromBytes(db.bytes);
        if (!WritePictures(imageDir, argc, argv)) return 1;
        // One more than the cards, for the start-up picture.
        std::printf("%s: %d pictures in %.2f s\n", imageDir.c_str(), g_cards.GetSize() + 1,
                    SecondsSince(picturesStart));
    }
    return 0;
}
