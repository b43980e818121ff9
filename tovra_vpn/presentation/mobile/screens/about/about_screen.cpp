/*
 * Shows a page of icon tiles, each opening a link. build() reads the current links, arranges the
 * tiles with gridRows() and hands back a finished frame. The tiles hold their links from that
 * moment, so a change to the links rebuilds the page, as does a resize that changes the column
 * count. _columns carries that count from the constructor or resizeEvent() into build(). The tiles
 * paint themselves, and their size hint uses the same offsets as their painting.
 */
#include "tovra_vpn/presentation/mobile/screens/about/about_screen.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/providers/links_provider.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr int kIcon = 45;
constexpr int kAnchor = 12;

QFont tileFont() { return AppFonts::font(AppFonts::robotoMono, 14); }

}  // namespace

AboutTile::AboutTile(const QString& iconAsset, const QString& title, QWidget* parent)
    : QAbstractButton(parent), _iconAsset(iconAsset), _icon(PixelImage::load(iconAsset)),
      _anchor(PixelImage::load("assets/anchor.webp")) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The height is the padding, icon and gap (83 px) plus the title, counting only explicit line
// breaks: two lines of 18.4 px need 37, so 120 in all. The offsets must change together with those
// in paintEvent().
QSize AboutTile::sizeHint() const {
    const QFontMetricsF metrics(tileFont());
    const int lines = static_cast<int>(text().count('\n')) + 1;
    return {100, 14 + kIcon + 10 + static_cast<int>(std::ceil(lines * metrics.height())) + 14};
}

void AboutTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown()) painter.fillRect(rect(), QColor(255, 255, 255, 30));
    const QRectF icon((width() - kIcon) / 2.0, 14, kIcon, kIcon);
    if (!_icon.isNull()) {
        // Keeps the picture's proportions and centres it in the icon square: a 90x60 picture is
        // drawn 45x30.
        const QSizeF fitted = QSizeF(_icon.size()).scaled(icon.size(), Qt::KeepAspectRatio);
        PixelImage::draw(painter, QRectF(icon.center().x() - fitted.width() / 2, icon.center().y() - fitted.height() / 2,
                                         fitted.width(), fitted.height()),
                         _icon);
    }
    if (!_anchor.isNull()) {
        // The anchor is 12 px wide and its height follows the picture's ratio, so 24x30 gives 15.
        // max() guards the division against a zero width.
        const qreal h = kAnchor * _anchor.height() / static_cast<qreal>(std::max(1, _anchor.width()));
        // Stands in the lower leading corner of the icon square, not of the fitted picture;
        // place() moves it to the other side for right-to-left.
        const QRectF anchor(icon.left(), icon.bottom() - h, kAnchor, h);
        RtlMirror::paint(painter, RtlMirror::place(anchor, icon, layoutDirection()), layoutDirection(),
                         [this](QPainter& p, const QRectF& r) { PixelImage::draw(p, r, _anchor); });
    }
    painter.setFont(tileFont());
    painter.setPen(AppColors::color(AppColors::white));
    painter.drawText(QRectF(0, icon.bottom() + 10, width(), height() - icon.bottom() - 10 - 14),
                     Qt::AlignHCenter | Qt::AlignTop, text());
}

AboutScreen::AboutScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("AboutScreen");
    _linksWatch = this->context().container().listen(linksProvider, [this](const AppLinks*, const AppLinks&) { rebuild(); });
    // Must be set before rebuild(), because build() lays out the grid from it. If the page has no
    // parent yet, window() is the page itself, so resizeEvent() checks the count again later.
    _columns = wantedColumns();
    rebuild();
}

// Judges the whole window's shape, not the page's: wider than high gives 4 columns, square or
// upright gives 2.
int AboutScreen::wantedColumns() const {
    const QWidget* top = window();
    return top && top->width() > top->height() ? 4 : 2;
}

void AboutScreen::resizeEvent(QResizeEvent* event) {
    ScreenPage::resizeEvent(event);
    // Rebuilding replaces the tiles, so it is done only when the column count changes and not on
    // every resize step.
    if (wantedColumns() != _columns) {
        _columns = wantedColumns();
        rebuild();
    }
}

// Splits tile indices 0 to count - 1 into rows; a tile of -1 stands for empty space. Six tiles in
// 4 columns give 0 1 2 3 and then 4 5 with two blanks. columns must be positive, as the loop
// advances by it.
std::vector<std::vector<AboutScreen::Cell>> AboutScreen::gridRows(int count, int columns) {
    std::vector<std::vector<Cell>> rows;
    for (int start = 0; start < count; start += columns) {
        const int inRow = std::min(columns, count - start);
        std::vector<Cell> row;
        if (inRow == columns) {
            for (int i = 0; i < inRow; ++i) row.push_back({start + i, 1});
        } else if (columns == 2) {
            // A single tile left over in two columns is centred: stretches of 1, 2 and 1 give it
            // half the row, the same share as a tile in a full row.
            row = {{-1, 1}, {start, 2}, {-1, 1}};
        } else {
            for (int i = 0; i < inRow; ++i) row.push_back({start + i, 1});
            for (int i = inRow; i < columns; ++i) row.push_back({-1, 1});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QList<AboutTile*> AboutScreen::tiles() const {
    return content() ? content()->findChildren<AboutTile*>() : QList<AboutTile*>{};
}

QWidget* AboutScreen::build() {
    const auto& t = AppLocalizations::of();
    const AppLinks links = context().container().read(linksProvider);
    struct Item {
        const char* icon;
        QString title;
        std::string link;
    };
    // The order here is the order on screen, since the cells refer to items by index.
    const std::vector<Item> items = {
        {"assets/tumblr.png", t.aboutTelegramChannel(), links.tgkLink},
        {"assets/TG.webp", t.aboutTelegramBot(), links.botLink},
        {"assets/Home.webp", t.aboutControlPanel(), links.loginLk},
        {"assets/Incognito.webp", t.aboutPrivacy(), links.privacyPolicy},
        {"assets/Translate.webp", t.aboutFaq(), links.faqLink},
        {"assets/Notes.webp", t.aboutTermsOfUse(), links.conditions},
    };
    auto* frame = new PageFrame(t.aboutProjectTitle(), "assets/books_copy.png", 28);
    auto* grid = new QWidget;
    auto* gridLayout = columnOn(grid, QMargins(0, 16, 0, 16), 0);
    for (const auto& row : gridRows(static_cast<int>(items.size()), _columns)) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(0);
        for (const Cell& cell : row) {
            if (cell.tile < 0) {
                // A blank takes the same stretch a tile would, so the tiles beside it keep their
                // column width.
                line->addStretch(cell.stretch);
                continue;
            }
            const Item& item = items[cell.tile];
            auto* tile = new AboutTile(item.icon, item.title);
            const QString link = QString::fromStdString(item.link);
            // The link is captured by value because the items are gone once build() returns. With
            // the tile as context, the connection ends when the tile is deleted.
            connect(tile, &QAbstractButton::clicked, tile, [launcher = context().platform().urlLauncher, link] {
                launcher->launch(link);
            });
            // Tiles of one row keep their icons on one line; a two-line title
            // makes its tile taller downwards.
            line->addWidget(tile, cell.stretch, Qt::AlignTop);
        }
        gridLayout->addLayout(line);
    }
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 0, 8, 0);
    // Spare height is shared 35 to 65, which puts the grid a little above the middle: of 200 px,
    // 70 go above and 130 below.
    layout->addStretch(35);
    layout->addWidget(grid);
    layout->addStretch(65);
    frame->setBody(verticalScroll(content), 0);
    return frame;
}

}  // namespace tovra
