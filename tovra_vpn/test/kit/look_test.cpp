#include "kit_fixture.h"

#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/domain/entities/vless_location.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/app_icon_circle.h"
#include "tovra_vpn/presentation/common/styles/app_svg.h"
#include "tovra_vpn/presentation/common/styles/app_theme.h"
#include "tovra_vpn/presentation/common/styles/dashed_border.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHoverEvent>
#include <QPainter>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QResource>
#include <QSvgRenderer>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace tovra::test {
namespace {

struct DashCase {
    qreal width, height;
    QList<QLineF> horizontalTop;
    int verticalCount;
};

class Dashes : public ::testing::TestWithParam<DashCase> {};

TEST_P(Dashes, TwoPixelDashesThreePixelGapsCutAtTheCorner) {
    const DashCase& c = GetParam();
    const QList<QLineF> lines = DashedBorderPainter::dashes(c.width, c.height);
    QList<QLineF> top, vertical;
    for (const QLineF& line : lines) {
        if (line.y1() == line.y2() && line.y1() == 0) top << line;
        if (line.x1() == line.x2()) vertical << line;
    }
    EXPECT_EQ(top, c.horizontalTop);
    EXPECT_EQ(vertical.size(), c.verticalCount);
}

INSTANTIATE_TEST_SUITE_P(
    Look, Dashes,
    ::testing::Values(DashCase{12, 4, {QLineF(0, 0, 2, 0), QLineF(5, 0, 7, 0), QLineF(10, 0, 12, 0)}, 2},
                      DashCase{11, 6, {QLineF(0, 0, 2, 0), QLineF(5, 0, 7, 0), QLineF(10, 0, 11, 0)}, 4},
                      DashCase{0, 6, {}, 4}, DashCase{6, 0, {QLineF(0, 0, 2, 0), QLineF(0, 0, 2, 0), QLineF(5, 0, 6, 0), QLineF(5, 0, 6, 0)}, 0}));

TEST(Dashes, PaintedInsideTheBounds) {
    QImage image(12, 4, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    DashedBorderPainter().paint(painter, image.rect());
    painter.end();
    for (int x : {0, 1, 5, 6, 10, 11}) {
        EXPECT_EQ(image.pixel(x, 0), AppColors::black) << x;
        EXPECT_EQ(image.pixel(x, 3), AppColors::black) << x;
    }
    for (int x : {2, 3, 4, 7, 8, 9}) EXPECT_EQ(image.pixel(x, 0), AppColors::white) << x;
    EXPECT_EQ(image.pixel(11, 1), AppColors::black);  // right edge, first dash
    EXPECT_EQ(image.pixel(11, 2), AppColors::white);
}

TEST(DashedBorderWidget, OutlineFollowsThePointerOnly) {
    auto* child = new QWidget;
    DashedBorder border(child);
    border.resize(12, 8);
    border.show();
    EXPECT_EQ(child->geometry(), QRect(0, 0, 12, 8));
    EXPECT_FALSE(border.hovered());
    const QImage rest = grabAt(border, 1);
    EXPECT_NE(rest.pixel(0, 0), AppColors::black);
    QHoverEvent enter(QEvent::HoverEnter, QPointF(3, 3), QPointF(3, 3), QPointF(-1, -1));
    QCoreApplication::sendEvent(&border, &enter);
    EXPECT_TRUE(border.hovered());
    const QImage hovered = grabAt(border, 1);
    EXPECT_EQ(hovered.pixel(0, 0), AppColors::black);
    EXPECT_EQ(hovered.pixel(11, 7), AppColors::black);
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(3, 3));
    QCoreApplication::sendEvent(&border, &leave);
    EXPECT_FALSE(border.hovered());
}

TEST(SignalIcon, StepLightsBarsFromTheLeft) {
    for (const auto& [step, lit] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 4}}) {
        const QString svg = AppSvg::signalLoading(step);
        EXPECT_EQ(svg.count("#26156B"), lit) << step;
        EXPECT_EQ(svg.count("#737373"), 4 - lit) << step;
        QSvgRenderer renderer(svg.toUtf8());
        EXPECT_TRUE(renderer.isValid());
        EXPECT_EQ(renderer.defaultSize(), QSize(16, 16));
    }
    const QString two = AppSvg::signalLoading(2);
    // Bars left to right: the lit ones are the first two.
    EXPECT_LT(two.indexOf("#26156B"), two.indexOf("#737373"));
    EXPECT_TRUE(two.contains("x=\"12.79\" y=\"1.96\""));
}

class LookWidgets : public KitTest {};

TEST_F(LookWidgets, AppIconCircleLetterAndImage) {
    AppIconCircle empty;
    EXPECT_EQ(empty.letter(), "?");
    AppIconCircle named("telegram");
    EXPECT_EQ(named.letter(), "T");
    EXPECT_FALSE(named.hasImage());
    const QImage letterShot = grabAt(named, 1);
    EXPECT_EQ(letterShot.pixel(25, 5), AppColors::bevelShadow);

    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    red.save(&buffer, "PNG");
    AppIconCircle withImage("x", png);
    EXPECT_TRUE(withImage.hasImage());
    const QImage shot = grabAt(withImage, 1);
    EXPECT_EQ(shot.pixel(25, 25), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(shot.pixel(1, 1)), 0);  // outside the circle

    withImage.setIconBytes("not an image");
    EXPECT_FALSE(withImage.hasImage());
}

TEST_F(LookWidgets, ChevronPointsToTheEndAndMirrorsRightToLeft) {
    PixelChevron ltr;
    const QImage right = grabAt(ltr, 2);
    PixelChevron rtl;
    rtl.setLayoutDirection(Qt::RightToLeft);
    const QImage left = grabAt(rtl, 2);
    // The tip (fourth square, x 7.1..9.5) is at the right for left-to-right.
    const int midY = int(right.height() / 2);
    EXPECT_GT(qAlpha(right.pixel(right.width() - 2, midY)), 200);
    EXPECT_LT(qAlpha(right.pixel(1, midY)), 50);
    EXPECT_GT(qAlpha(left.pixel(1, midY)), 200);
    EXPECT_LT(qAlpha(left.pixel(left.width() - 2, midY)), 50);
}

TEST_F(LookWidgets, FamiliesAreLoadedByNameWithFractionalSizes) {
    const QStringList families = QFontDatabase::families();
    for (const QString& family : {AppFonts::tovra, AppFonts::robotoMono, AppFonts::notoSansMyanmarUI})
        EXPECT_TRUE(families.contains(family)) << family.toStdString();
    EXPECT_EQ(QFontInfo(AppFonts::font(AppFonts::tovra, 18)).family(), AppFonts::tovra);
    EXPECT_EQ(QFontInfo(AppFonts::dialogBody()).family(), AppFonts::robotoMono);
    EXPECT_DOUBLE_EQ(AppFonts::pixelSize(AppFonts::font(AppFonts::tovra, 16.5)), 16.5);
    // A half pixel more is measurably wider.
    const QString text = "search...";
    EXPECT_LT(QFontMetricsF(AppFonts::font(AppFonts::tovra, 16)).horizontalAdvance(text),
              QFontMetricsF(AppFonts::font(AppFonts::tovra, 16.5)).horizontalAdvance(text));
}

// They are used where the program holds them, never copied to the heap,
// which needs them stored uncompressed.
TEST_F(LookWidgets, TheBundledFontsAreStoredUncompressed) {
    const QStringList fonts = QDir(":/fonts").entryList({"*.ttf"}, QDir::Files);
    EXPECT_EQ(fonts.size(), 6);
    for (const QString& font : fonts) {
        EXPECT_EQ(QResource(":/fonts/" + font).compressionAlgorithm(), QResource::NoCompression) << font.toStdString();
    }
}

TEST_F(LookWidgets, BurmeseFallsBackToNotoSansMyanmarUI) {
    useLanguage("my");
    for (const QFont& font : {AppFonts::buttonLabel(18), AppFonts::dialogBody()}) {
        QTextLayout layout(QString::fromUtf8("မြန်မာ"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const auto runs = layout.glyphRuns();
        ASSERT_FALSE(runs.isEmpty());
        for (const QGlyphRun& run : runs) EXPECT_EQ(run.rawFont().familyName(), AppFonts::notoSansMyanmarUI);
    }
    // Latin text stays in the pixel font.
    QTextLayout latin("OK", AppFonts::buttonLabel(18));
    latin.beginLayout();
    latin.createLine();
    latin.endLayout();
    EXPECT_EQ(latin.glyphRuns().first().rawFont().familyName(), AppFonts::tovra);
}

// Each letter pair is drawn as its own letters: the pixel font's ligature
// glyphs show other letters ("first" read "Arst"). The word drawn whole must
// equal its letters drawn one by one where the word's shaping puts them.
TEST_F(LookWidgets, ThePixelFontDrawsLetterPairsAsTheirOwnLetters) {
    for (const QFont& font :
         {AppFonts::font(AppFonts::tovra, 18), AppFonts::buttonLabel(18), AppFonts::windowTitle(20)}) {
        for (const QString& word : {QString("fi"), QString("ffi"), QString("fl"), QString("ff"), QString("ffl")}) {
            SCOPED_TRACE(word.toStdString() + " weight " + std::to_string(font.weight()));
            QTextLayout layout(word, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            ASSERT_EQ(runs.size(), 1);
            const QRawFont raw = runs.first().rawFont();
            ASSERT_EQ(raw.familyName(), AppFonts::tovra);
            EXPECT_EQ(runs.first().glyphIndexes(), raw.glyphIndexesForString(word));
            const QList<QPointF> positions = runs.first().positions();
            ASSERT_EQ(positions.size(), word.size());

            const QSize size(120, 40);
            const QPointF origin(4, 30);
            QImage whole(size, QImage::Format_ARGB32);
            whole.fill(Qt::white);
            {
                QPainter painter(&whole);
                painter.setFont(font);
                painter.setPen(Qt::black);
                painter.drawText(origin, word);
            }
            QImage apart(size, QImage::Format_ARGB32);
            apart.fill(Qt::white);
            {
                QPainter painter(&apart);
                painter.setFont(font);
                painter.setPen(Qt::black);
                for (int i = 0; i < word.size(); ++i)
                    painter.drawText(origin + QPointF(positions[i].x(), 0), QString(word[i]));
            }
            EXPECT_EQ(whole, apart);
        }
    }
}

// One character of the pixel font drawn black on white at a whole pixel
// position, cut to its ink.
QImage pixelGlyph(const QFont& font, QChar character) {
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(8, 64), QString(character));
    }
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x, y, 1, 1);
    return image.copy(ink);
}

// `glyph` with each run of equal neighbouring rows, then columns, kept once:
// what is left of a picture scaled up by whole or uneven pixel steps.
QImage collapsed(const QImage& glyph) {
    QList<int> rows, columns;
    for (int y = 0; y < glyph.height(); ++y) {
        bool same = !rows.isEmpty();
        for (int x = 0; same && x < glyph.width(); ++x) same = glyph.pixel(x, y) == glyph.pixel(x, rows.last());
        if (!same) rows << y;
    }
    for (int x = 0; x < glyph.width(); ++x) {
        bool same = !columns.isEmpty();
        for (int y = 0; same && y < glyph.height(); ++y)
            same = glyph.pixel(x, y) == glyph.pixel(columns.last(), y);
        if (!same) columns << x;
    }
    QImage out(static_cast<int>(columns.size()), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < columns.size(); ++x) out.setPixel(x, y, glyph.pixel(columns[x], rows[y]));
    return out;
}

// The fewest pixels in which two pictures differ, however one is laid on
// the other: a shape moved by a pixel or two is no shape of its own.
int pixelsApart(const QImage& a, const QImage& b) {
    auto ink = [](const QImage& image) {
        QList<QPoint> points;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != qRgb(255, 255, 255)) points << QPoint(x, y);
        return points;
    };
    const QList<QPoint> inkA = ink(a), inkB = ink(b);
    int fewest = static_cast<int>(inkA.size() + inkB.size());
    for (int dy = -b.height(); dy <= a.height(); ++dy) {
        for (int dx = -b.width(); dx <= a.width(); ++dx) {
            int shared = 0;
            for (const QPoint& p : inkB) {
                const QPoint q = p + QPoint(dx, dy);
                shared += a.rect().contains(q) && a.pixel(q) != qRgb(255, 255, 255);
            }
            fewest = std::min(fewest, static_cast<int>(inkA.size() + inkB.size()) - 2 * shared);
        }
    }
    return fewest;
}

// The characters that stand beside each other in addresses, keys and
// versions: the hex digits in both cases, and the letters taken for them.
const QString kAddressCharacters = "0123456789ABCDEFabcdefOIlSZ";

// The sizes the screens set the pixel font at.
const QList<qreal> kPixelFontSizes{11, 12, 14, 15, 16, 16.5, 18, 20, 22, 24, 32, 36};

// Digits and letters of the pixel font at every size the screens draw it
// (the texts that shrink to fit go down in half pixels): each character is
// drawn in whole black pixels and as its own shape; at the sizes the screens
// set, also as the font's grid holds it, which is its picture at 11 px (one
// screen pixel per square of the design) with rows and columns widened. (At
// a few sizes between, 18.5 and 19 px, an edge of the design falls on the
// centres of a pixel row, which then joins both squares: a corner thickens.)
// At 11 px any two of them differ in three squares at least, wherever one is
// laid on the other: with the grid kept at the larger sizes, no shape is
// another's short of a square or two, which at 12 to 16 px are single pixels
// beside doubled ones ("2" read "8", "C" read "0").
TEST_F(LookWidgets, PixelFontCharactersKeepTheirGridAtEverySize) {
    const QString characters = kAddressCharacters;
    const QList<qreal> setSizes = kPixelFontSizes;
    QList<qreal> sizes = setSizes;
    for (qreal size = 11; size <= 22; size += 0.5) sizes << size;
    for (const int weight : {int(QFont::Normal), int(QFont::Medium)}) {
        std::map<QChar, QImage> grid;
        for (const QChar c : characters) grid[c] = collapsed(pixelGlyph(AppFonts::font(AppFonts::tovra, 11, weight), c));
        for (const qreal size : sizes) {
            SCOPED_TRACE("size " + std::to_string(size) + " weight " + std::to_string(weight));
            const QFont font = AppFonts::font(AppFonts::tovra, size, weight);
            std::map<QChar, QImage> drawn;
            for (const QChar c : characters) {
                const QImage glyph = pixelGlyph(font, c);
                ASSERT_FALSE(glyph.isNull()) << QString(c).toStdString();
                int grey = 0;
                for (int y = 0; y < glyph.height(); ++y)
                    for (int x = 0; x < glyph.width(); ++x)
                        grey += glyph.pixel(x, y) != qRgb(0, 0, 0) && glyph.pixel(x, y) != qRgb(255, 255, 255);
                EXPECT_EQ(grey, 0) << "smoothed pixels in " << QString(c).toStdString();
                if (setSizes.contains(size)) {
                    EXPECT_EQ(collapsed(glyph), grid[c]) << QString(c).toStdString() << " off the font's grid";
                }
                drawn[c] = glyph;
            }
            for (const QChar a : characters) {
                for (const QChar b : characters) {
                    if (a < b) {
                        EXPECT_NE(drawn[a], drawn[b]) << QString(a).toStdString() << " and " << QString(b).toStdString();
                        if (size == 11) {
                            EXPECT_GE(pixelsApart(drawn[a], drawn[b]), 3)
                                << QString(a).toStdString() << " and " << QString(b).toStdString();
                        }
                    }
                }
            }
        }
    }
}

// The first and last ink column of each glyph of `text` drawn on a line in
// `font` from `x`, glyph after glyph; empty unless each glyph stands apart.
QList<std::pair<int, int>> inkOfGlyphs(const QFont& font, const QString& text, qreal x = 8) {
    const QFontMetricsF metrics(font);
    QImage image(static_cast<int>(metrics.horizontalAdvance(text)) + 32, static_cast<int>(metrics.height()) + 16,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(x, std::round(8 + metrics.ascent())), text);
    }
    QList<std::pair<int, int>> glyphs;
    for (int x = 0; x < image.width(); ++x) {
        bool ink = false;
        for (int y = 0; !ink && y < image.height(); ++y) ink = image.pixel(x, y) != qRgb(255, 255, 255);
        if (!ink) continue;
        if (glyphs.isEmpty() || x > glyphs.last().second + 1) glyphs.append({x, x});
        glyphs.last().second = x;
    }
    return glyphs.size() == text.size() ? glyphs : QList<std::pair<int, int>>();
}

// Every glyph the font's converter draws anew, and each accented form built
// on one, keeps the space its neighbours keep, ink to ink, on either side, at
// every size the screens set: the open C and c, a column narrower than the
// letters they were drawn from, kept those letters' advance and left a blank
// column after them ("c onnec ted", "Рус с кий"). A glyph stands between
// Cyrillic Н's, which the font kerns against none of them, a few times over
// and from eight starts a pixel apart, so that the rounding of each glyph to
// a whole pixel evens out. Before it,
// the blank is the one between two Н's; after it, the next Н starts as much
// closer as the glyph has fewer columns than an Н (counted at 11 px, a pixel
// a square): a column drawn a pixel short at one size is no wider gap.
TEST_F(LookWidgets, RedrawnPixelFontGlyphsKeepTheSpacingOfTheirNeighbours) {
    const QString redrawn = QStringLiteral("023569BCScf") + QString::fromUtf8("СсВÇçĆćĈĉĊċČčŚŜŞŠȘ");
    const QString neighbour = QString::fromUtf8("Н");
    constexpr int kRepeats = 3;
    constexpr int kStarts = 8;
    const auto mean = [](const QList<int>& values) {
        return std::accumulate(values.begin(), values.end(), 0.0) / qreal(values.size());
    };
    for (const int weight : {int(QFont::Normal), int(QFont::Medium)}) {
        const auto columns = [&](const QString& c) {
            const auto ink = inkOfGlyphs(AppFonts::font(AppFonts::tovra, 11, weight), c);
            return ink.size() == 1 ? ink[0].second - ink[0].first + 1 : 0;
        };
        const int neighbourColumns = columns(neighbour);
        ASSERT_EQ(neighbourColumns, 5);
        for (const qreal size : kPixelFontSizes) {
            SCOPED_TRACE("size " + std::to_string(size) + " weight " + std::to_string(weight));
            const QFont font = AppFonts::font(AppFonts::tovra, size, weight);
            // A square of the design, in pixels.
            const qreal square = size * 91 / 1000;
            QList<int> plainBlanks, plainSteps;
            for (int start = 0; start < kStarts; ++start) {
                const auto ink = inkOfGlyphs(font, neighbour.repeated(2 * kRepeats + 1), 8 + qreal(start) / kStarts);
                ASSERT_EQ(ink.size(), 2 * kRepeats + 1);
                for (int i = 0; i < 2 * kRepeats; ++i) {
                    plainBlanks << ink[i + 1].first - ink[i].second - 1;
                    plainSteps << ink[i + 1].first - ink[i].first;
                }
            }
            for (const QChar c : redrawn) {
                const std::string name = QString(c).toStdString();
                QString text = neighbour;
                for (int i = 0; i < kRepeats; ++i) text += QString(c) + neighbour;
                QList<int> blanksBefore, stepsAfter;
                for (int start = 0; start < kStarts; ++start) {
                    const auto ink = inkOfGlyphs(font, text, 8 + qreal(start) / kStarts);
                    ASSERT_EQ(ink.size(), 2 * kRepeats + 1) << name << " touches its neighbours";
                    for (int i = 0; i < kRepeats; ++i) {
                        blanksBefore << ink[2 * i + 1].first - ink[2 * i].second - 1;
                        stepsAfter << ink[2 * i + 2].first - ink[2 * i + 1].first;
                    }
                }
                EXPECT_NEAR(mean(blanksBefore), mean(plainBlanks), square / 2) << "before " << name;
                const qreal narrower = (neighbourColumns - columns(QString(c))) * square;
                EXPECT_NEAR(mean(stepsAfter), mean(plainSteps) - narrower, square / 2) << "after " << name;
            }
        }
    }
}

// `text` drawn black on white in `font` as a line is drawn, on a whole
// pixel baseline.
QImage pixelLine(const QFont& font, const QString& text) {
    QImage image(160, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.drawText(QPointF(8, std::round(8 + (32 - metrics.height()) / 2 + metrics.ascent())), text);
    return image;
}

// Whether `a` has ink where `b` has none.
bool hasInkBeyond(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != qRgb(255, 255, 255) && b.pixel(x, y) == qRgb(255, 255, 255)) return true;
    return false;
}

// The digits of the setup footer's version line at the size the footer sets
// (12 px, below the sizes where each square of the design is two pixels),
// as the font draws them: its 2 was its 8 short of two single pixels, so
// "2.0.9" read "8.0.9". The 2 is no 8, 3, 0, 9 or 6 with pixels missing,
// nor the 8 a 2 with pixels missing, and nothing is smoothed.
TEST_F(LookWidgets, TheVersionLinesDigitsReadAsThemselvesAtTheFootersSize) {
    const QFont font = AppFonts::versionFooter();
    ASSERT_LT(AppFonts::pixelSize(font), 22);
    const QImage two = pixelLine(font, "2");
    int grey = 0;
    for (int y = 0; y < two.height(); ++y)
        for (int x = 0; x < two.width(); ++x)
            grey += two.pixel(x, y) != qRgb(0, 0, 0) && two.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_EQ(grey, 0);
    for (const QString& other : {QString("8"), QString("3"), QString("0"), QString("9"), QString("6")}) {
        const QImage drawn = pixelLine(font, other);
        EXPECT_TRUE(hasInkBeyond(two, drawn)) << "the 2 is a " << other.toStdString() << " with pixels missing";
    }
    EXPECT_TRUE(hasInkBeyond(pixelLine(font, "8"), two));
    // Any two digits, as the version may hold any: three squares of the
    // design apart at least, each a pixel or more at this size.
    const QString digits = "0123456789";
    for (const QChar a : digits) {
        for (const QChar b : digits) {
            if (a < b) {
                EXPECT_GE(pixelsApart(pixelGlyph(font, a), pixelGlyph(font, b)), 3)
                    << QString(a).toStdString() << " and " << QString(b).toStdString();
            }
        }
    }
}

TEST_F(LookWidgets, ThemeColours) {
    const AppTheme& theme = AppTheme::darkTheme();
    EXPECT_EQ(theme.primary.rgba(), AppColors::accentBlue);
    EXPECT_EQ(theme.secondary.rgba(), AppColors::inputBlue);
    EXPECT_EQ(theme.error.rgba(), 0xFFFF0000u);
    EXPECT_EQ(theme.pageBackground.rgba(), AppColors::surfaceBlue);
    EXPECT_EQ(theme.bodyMediumText.rgba(), 0xFFE3E3E3u);
    EXPECT_EQ(theme.navUnselected.rgba(), AppColors::faceGrey);
    EXPECT_EQ(theme.font.family(), AppFonts::tovra);
    EXPECT_EQ(theme.fallbackFamilies, QStringList{AppFonts::notoSansMyanmarUI});
}

TEST_F(LookWidgets, EveryFlagTheClientNamesIsThere) {
    for (const AppLanguage& language : AppLanguage::values()) {
        const QString asset = QString::fromStdString(language.flagAsset());
        const QImage image = PixelImage::load(asset);
        EXPECT_FALSE(image.isNull()) << asset.toStdString();
        EXPECT_EQ(image.size(), QSize(96, 96));
    }
    for (const VlessLocation& location : VlessLocation::values()) {
        const QString asset = QString::fromStdString(location.circleFlagAsset());
        EXPECT_FALSE(PixelImage::load(asset).isNull()) << asset.toStdString();
    }
    EXPECT_FALSE(PixelImage::load("assets/flags_circle/MaltaFix.webp").isNull());
    // Round: the corners are clear.
    EXPECT_EQ(qAlpha(PixelImage::load("assets/flags_circle/Germany.webp").pixel(2, 2)), 0);
}

TEST_F(LookWidgets, EveryPictureTheScreensNameIsThere) {
    const QStringList assets = {
        "Home.webp", "Icon.png", "Incognito.webp", "IncognitoMask.webp", "Mail.png", "Map.png", "Messages.webp",
        "Notes.webp", "TG.webp", "Translate.webp", "alert.webp", "anchor.webp", "app_bypass.png", "attention.png",
        "beta_testing.png", "books_copy.png", "country_map.png", "disabled_star.png", "error.webp", "fairy_tovra.webp",
        "fdd.webp", "folder.png", "forbuttons.png", "gold_star.png", "invite_friends.png", "key_setup.png",
        "keys.webp", "location.png", "logo.png", "manage_keys.png", "paste.webp", "phone.png", "radioButton.png",
        "radioButtonActive.png", "relax_tovra.webp", "server_icons/serverBasic.png", "server_icons/serverGU.png",
        "server_icons/serverRobloxGemini.png", "server_icons/serverTorrent.png", "server_icons/serverUltra.png",
        "server_icons/serverWl.png", "settings.png", "site_bypass.png", "support.png", "tovraTunnel.png",
        "tumblr.png", "tunnel_icon.png", "tunneling.png", "uber2.png", "vpnDays.webp", "web_support.png", "win.webp",
        "world_disabled.png"};
    for (const QString& asset : assets) {
        const QImage image = PixelImage::load("assets/" + asset);
        EXPECT_FALSE(image.isNull()) << asset.toStdString();
    }
    // The radio pictures are drawn at exactly 18 by 18.
    EXPECT_EQ(PixelImage::load("assets/radioButton.png").size(), QSize(18, 18));
    EXPECT_EQ(PixelImage::load("assets/radioButtonActive.png").size(), QSize(18, 18));
    EXPECT_TRUE(PixelImage::load("assets/no-such-picture.png").isNull());
}

// PNG pictures are read without Qt's image reader: they must come out as it
// reads them, pixel for pixel.
TEST_F(LookWidgets, PngPicturesReadAsQtReadsThem) {
    int checked = 0;
    for (QDirIterator it(":/assets", {"*.png"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QImage ours = PixelImage::load(path.mid(2));
        const QImage qts = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(ours.isNull()) << path.toStdString();
        EXPECT_EQ(ours.format(), QImage::Format_ARGB32) << path.toStdString();
        EXPECT_EQ(ours, qts) << path.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 30);

    // Grey, palette, opaque and half-transparent pixels as other tools write them.
    QImage sample(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < sample.height(); ++y) {
        for (int x = 0; x < sample.width(); ++x) sample.setPixel(x, y, qRgba(x * 60, y * 120, 200 - x * 40, 255 - x * 50));
    }
    for (const QImage& written : {sample, sample.convertToFormat(QImage::Format_RGB32),
                                  sample.convertToFormat(QImage::Format_Grayscale8),
                                  sample.convertToFormat(QImage::Format_Indexed8)}) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(written.save(&buffer, "PNG"));
        EXPECT_EQ(PixelImage::fromPng(png), QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32))
            << written.format();
    }
}

// Decoded on the pool, cached on the loop: what load() gives afterwards,
// without decoding again, is the picture as load() decodes it.
TEST_F(LookWidgets, PicturesPreloadedOffTheLoopAreTheOnesLoadGives) {
    const QStringList assets = {"assets/Map.png", "assets/Messages.webp", "assets/no-such-picture.png"};
    ASSERT_FALSE(PixelImage::isCached("assets/asked-for-by-no-case.png"));
    // The cache lasts as long as the process, and other cases fill it.
    for (const QString& asset : assets + QStringList{"assets/tunneling.png"}) {
        if (PixelImage::isCached(asset))
            GTEST_SKIP() << asset.toStdString() << " is cached already: this case needs a process of its own";
    }
    runTask(PixelImage::preload(assets + QStringList{"assets/Map.png"}));
    for (const QString& asset : assets) EXPECT_TRUE(PixelImage::isCached(asset)) << asset.toStdString();

    QFile map(":/assets/Map.png");
    ASSERT_TRUE(map.open(QIODevice::ReadOnly));
    EXPECT_EQ(PixelImage::load("assets/Map.png"), PixelImage::fromPng(map.readAll()));
    EXPECT_EQ(PixelImage::load("assets/Messages.webp"), QImage(":/assets/Messages.webp"));
    EXPECT_FALSE(PixelImage::load("assets/Messages.webp").isNull());
    EXPECT_TRUE(PixelImage::load("assets/no-such-picture.png").isNull());

    // A picture loaded on the loop while the pool decodes it stays the one
    // cached.
    QImage onTheLoop;
    auto preloading = PixelImage::preload({"assets/tunneling.png"});
    onTheLoop = PixelImage::load("assets/tunneling.png");
    runTask(std::move(preloading));
    EXPECT_EQ(PixelImage::load("assets/tunneling.png").cacheKey(), onTheLoop.cacheKey());
}

TEST(PixelImagePng, DataThatIsNoWholePngGivesANullImage) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(4, 4, QImage::Format_ARGB32).save(&buffer, "PNG");
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a picture"), png.left(png.size() / 2),
                                  QByteArray(png).replace(20, 4, "\xff\xff\xff\xff")}) {
        EXPECT_TRUE(PixelImage::fromPng(bad).isNull()) << bad.size();
    }
}

TEST_F(LookWidgets, PixelPicturesScaleWithoutSmoothing) {
    const QImage icon = PixelImage::load("assets/alert.webp");
    QImage big(icon.width() * 3, icon.height() * 3, QImage::Format_ARGB32);
    big.fill(Qt::transparent);
    QPainter painter(&big);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);  // the drawing turns it off
    PixelImage::draw(painter, big.rect(), icon);
    painter.end();
    for (int y = 0; y < icon.height(); y += 5)
        for (int x = 0; x < icon.width(); x += 5)
            for (int d = 0; d < 3; ++d) EXPECT_EQ(big.pixel(x * 3 + d, y * 3 + d), icon.pixel(x, y));
}

}  // namespace
}  // namespace tovra::test
