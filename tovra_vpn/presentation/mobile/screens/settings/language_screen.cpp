/*
 * Lists the interface languages under a search field and stores the tapped one as the locale.
 * build() creates the field and an empty list area; fillList() then replaces that area's content
 * with the rows filtered() keeps, and runs again on each query or locale change. A tap only starts
 * _choose(), which writes the setting; the tick moves when localeProvider reports the new value,
 * so a refused change leaves the list as it was. LanguageRow computes its parts for left-to-right
 * and passes them through RtlMirror::place with the current layout direction.
 */
#include "tovra_vpn/presentation/mobile/screens/settings/language_screen.h"

#include "async/caught.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/interface_language.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/common/widgets/pixel_list_divider.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr int kPadding = 15;
constexpr int kFlag = 40;
constexpr int kFlagGap = 12;
constexpr int kTickGap = 8;
constexpr QSizeF kTick(16, 13);

// A string_view need not end in a zero byte, so the length is passed along with the pointer.
QString qtext(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<int>(view.size())); }

// Fills its area with a grey band holding the search field.
class SearchBand : public QWidget {
public:
    explicit SearchBand(QWidget* field) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
        layout->addWidget(field);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::color(AppColors::faceGrey)); }
};

}  // namespace

LanguageRow::LanguageRow(AppLanguage language, bool selected, QWidget* parent)
    : QAbstractButton(parent), _language(language), _selected(selected),
      _flag(PixelImage::load(QString::fromStdString(language.flagAsset()))) {
    // paintEvent() reads the name back through text(); setting it as the button's text also makes
    // it available to accessibility tools.
    setText(qtext(language.nativeName()));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The height is 40 + 2 * 15 = 70, and the fixed vertical policy holds the row to it. The width is
// only a preference, as rows expand.
QSize LanguageRow::sizeHint() const { return {393, kFlag + 2 * kPadding}; }

QRectF LanguageRow::flagRect() const {
    return RtlMirror::place(QRectF(kPadding, kPadding, kFlag, kFlag), QRectF(rect()), layoutDirection());
}

// Empty for an unselected row. In a selected row of 393 by 70 the tick starts at x = 393 - 15 - 16
// = 362 and y = 28.5, before mirroring.
QRectF LanguageRow::tickRect() const {
    if (!_selected) return {};
    const QRectF tick(width() - kPadding - kTick.width(), (height() - kTick.height()) / 2, kTick.width(), kTick.height());
    return RtlMirror::place(tick, QRectF(rect()), layoutDirection());
}

// The name runs from 15 + 40 + 12 = 67 to the right padding, less the tick and its gap when
// selected. At a width of 393 that leaves 311, or 287 with the tick. A row too narrow for any text
// gets a width of 0, not a negative one.
QRectF LanguageRow::nameRect() const {
    const qreal start = kPadding + kFlag + kFlagGap;
    const qreal end = width() - kPadding - (_selected ? kTick.width() + kTickGap : 0);
    return RtlMirror::place(QRectF(start, kPadding, std::max<qreal>(0, end - start), kFlag), QRectF(rect()),
                            layoutDirection());
}

void LanguageRow::paintTick(QPainter& painter, const QRectF& rect) {
    // Top-left corners of five small squares, in a space of kTick's size: the last one ends at
    // 12.814 + 3.186 = 16 across. The scaling below maps that space onto the given rect, so these
    // numbers and kTick must change together.
    static const QPointF corners[] = {{0, 6.373}, {3.186, 9.559}, {6.373, 6.373}, {9.627, 3.186}, {12.814, 0}};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / kTick.width(), rect.height() / kTick.height());
    QPainterPath path;
    for (const QPointF& corner : corners) path.addRoundedRect(QRectF(corner, QSizeF(3.186, 3.186)), 0.339, 0.339);
    painter.fillPath(path, AppColors::color(AppColors::white));
    painter.restore();
}

void LanguageRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (_selected) painter.fillRect(rect(), AppColors::color(AppColors::dividerDark));
    // Painted over the selection colour, so a press shows on the selected row too.
    if (isDown()) painter.fillRect(rect(), QColor(255, 255, 255, 30));
    // The flag: a white circle, the picture cropped to a circle inside it.
    const QRectF flag = flagRect();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::color(AppColors::white));
    painter.drawEllipse(flag);
    // A flag that does not fill the circle is inset by 2 pixels, which leaves a white ring around
    // a 36-pixel picture.
    const QRectF picture = _language.flagFillsCircle() ? flag : flag.adjusted(2, 2, -2, -2);
    QPainterPath clip;
    clip.addEllipse(picture);
    painter.setClipPath(clip);
    // If the picture could not be loaded, the white circle remains on its own.
    if (!_flag.isNull()) {
        // Scales the picture until it covers the circle's box, keeping its proportions. A 90 by 60
        // image in a 36-pixel box becomes 54 by 36; centred, it overhangs by 9 on the left and
        // right, and the clip cuts that off.
        const QSizeF cover = QSizeF(_flag.size()).scaled(picture.size(), Qt::KeepAspectRatioByExpanding);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(picture.center().x() - cover.width() / 2, picture.center().y() - cover.height() / 2,
                                 cover.width(), cover.height()),
                          _flag);
    }
    // Drops the circular clip; otherwise the name and the tick would be cut away.
    painter.restore();
    const QFont font = AppFonts::rowLabel();
    painter.setFont(font);
    painter.setPen(AppColors::color(AppColors::white));
    const QRectF name = nameRect();
    painter.drawText(name, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, name.width()));
    if (_selected) paintTick(painter, tickRect());
}

LanguageScreen::LanguageScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("LanguageScreen");
    // A new language builds the navigator's pages anew: the screen that takes
    // the place of the open one, shown in another language, keeps its query.
    // A screen opened afresh starts empty; closed ones are hidden until they
    // are deleted.
    const std::string locale = context.container().read(localeProvider);
    for (const LanguageScreen* older : context.navigator().findChildren<LanguageScreen*>()) {
        // This screen may already be among the navigator's children, hence the check against
        // itself. An older screen with the same locale does not pass on its query. The query must
        // be taken over before rebuild(), because build() puts it into the field.
        if (older != this && !older->isHidden() && older->_shownLocale != locale) _query = older->_query;
    }
    // The parameter hides the method of the same name, hence this->. fillList() does nothing while
    // there is no list area.
    _localeWatch = this->context().container().listen(localeProvider,
                                                      [this](const std::string*, const std::string&) { fillList(); });
    rebuild();
}

// Keeps the order of AppLanguage::values(). The needle may occur anywhere in the native name but
// must begin the code: " DE " becomes "de" and matches a code starting with "de" or a name
// containing it. A blank query keeps every language.
std::vector<AppLanguage> LanguageScreen::filtered(const QString& query) {
    const QString needle = query.trimmed().toLower();
    std::vector<AppLanguage> kept;
    for (const AppLanguage language : AppLanguage::values()) {
        if (needle.isEmpty() || qtext(language.nativeName()).toLower().contains(needle) ||
            qtext(language.code()).startsWith(needle))
            kept.push_back(language);
    }
    return kept;
}

// Searches only the current list, so rows of a replaced one awaiting deletion are left out. Empty
// while the "not found" text is shown.
QList<LanguageRow*> LanguageScreen::rows() const {
    return _list ? _list->findChildren<LanguageRow*>() : QList<LanguageRow*>{};
}

QWidget* LanguageScreen::build() {
    const auto& t = AppLocalizations::of();
    // Records the language this page is built in; a later LanguageScreen compares it with its own
    // to decide whether to take over the query.
    _shownLocale = context().container().read(localeProvider);
    auto* frame = new PageFrame(t.language(), "assets/Translate.webp", 28);
    auto* body = new QWidget;
    auto* layout = columnOn(body, {}, 0);
    // Only the list area is refilled on typing. Rebuilding the whole page would replace the field
    // and lose its focus and cursor.
    auto* search = new PixelSearchField(t.searchHint(), [this](const QString& value) {
        _query = value;
        fillList();
    });
    search->setObjectName("LanguageSearch");
    search->setText(_query);
    layout->addWidget(new SearchBand(search));
    _listArea = new QWidget;
    auto* listLayout = new QVBoxLayout(_listArea);
    listLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_listArea, 1);
    frame->setBody(body, 0);
    fillList();
    return frame;
}

// Takes the code by value so that it lives in the coroutine's frame after the click handler has
// returned.
QCoro::Task<void> LanguageScreen::_choose(std::string code) {
    // The screen can be destroyed during the wait, since a new language rebuilds the pages. No
    // member may be used after it until self has been checked.
    QPointer<LanguageScreen> self(this);
    const auto done = co_await caught(context().container().notifier(settingsProvider).setLocale(std::move(code)));
    if (done || !self) co_return;
    // The language stays as it was; the alert says why.
    AppLogger::error("Язык не сохранён", "Settings", done.error());
    auto shown = showChangeRefused(self);
    co_await std::move(shown);
}

void LanguageScreen::fillList() {
    if (!_listArea) return;
    const auto& t = AppLocalizations::of();
    auto* listLayout = static_cast<QVBoxLayout*>(_listArea->layout());
    // Later: the tapped row may be what asked for the new list.
    for (QWidget* old : {_list.data(), _notFound.data()}) {
        if (!old) continue;
        // Deletion waits for the event loop, so the old content is hidden and taken out of the
        // layout now, or it would share the area with the new.
        old->hide();
        listLayout->removeWidget(old);
        old->deleteLater();
    }
    // The old widgets still exist at this point, so the pointers must be cleared by hand.
    _list = nullptr;
    _notFound = nullptr;
    const std::vector<AppLanguage> languages = filtered(_query);
    if (languages.empty()) {
        _notFound = new QWidget;
        _notFound->setObjectName("LanguageNotFound");
        auto* column = columnOn(_notFound, QMargins(24, 24, 24, 24), 8);
        column->addStretch(1);
        column->addWidget(new PaintedText(t.languageNotFound(), {AppFonts::font(AppFonts::tovra, 16), QColor(0xE3, 0xE3, 0xE3),
                                                                 Qt::AlignHCenter | Qt::AlignVCenter, true}));
        column->addWidget(new PaintedText(t.languageNotFoundHint(),
                                          {AppFonts::font(AppFonts::robotoMono, 13), AppColors::color(AppColors::faceGrey),
                                           Qt::AlignHCenter | Qt::AlignVCenter, true}));
        column->addStretch(1);
        listLayout->addWidget(_notFound);
        // A child added to a parent that is already visible is not shown at once, so it is shown
        // explicitly.
        _notFound->show();
        return;
    }
    const AppLanguage current = interfaceLanguage(context().container().read(localeProvider));
    auto* rows = new QWidget;
    auto* column = columnOn(rows, {}, 0);
    for (const AppLanguage language : languages) {
        auto* row = new LanguageRow(language, language == current);
        // The row is the connection's context, so the connection ends with it. The language is
        // captured by value because the loop variable is gone by the time of a tap.
        connect(row, &QAbstractButton::clicked, row,
                [this, language] { startDetached(_choose(std::string(language.code())), "setLocale"); });
        column->addWidget(row);
        column->addWidget(new PixelListDivider);
    }
    // Keeps a short result at the top instead of letting it spread down the area.
    column->addStretch(1);
    // Each refill makes a new scroll area, so the list starts from the top again.
    _list = verticalScroll(rows);
    listLayout->addWidget(_list);
    _list->show();
}

}  // namespace tovra
