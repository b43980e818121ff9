#pragma once

#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>

#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"

#include <string>
#include <vector>

class QVBoxLayout;

namespace tovra {


// One language of the list: circular flag, own name, tick when selected.
class LanguageRow : public QAbstractButton {
    Q_OBJECT
public:
    LanguageRow(AppLanguage language, bool selected, QWidget* parent = nullptr);

    AppLanguage language() const { return _language; }
    bool isSelected() const { return _selected; }
    QRectF flagRect() const;
    QRectF nameRect() const;
    QRectF tickRect() const;

    // The tick: five white squares on a 16 by 13 canvas.
    static void paintTick(QPainter& painter, const QRectF& rect);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppLanguage _language;
    bool _selected;
    QImage _flag;
};

// "/settings/language": the 18 languages, filtered by a search
// (LanguageSearch); a tap
// switches the whole interface at once and the screen stays open.
class LanguageScreen : public ScreenPage {
    Q_OBJECT
public:
    explicit LanguageScreen(const ScreenContext& context, QWidget* parent = nullptr);

    // The languages that stay for `query`, in the fixed order.
    static std::vector<AppLanguage> filtered(const QString& query);

    const QString& query() const { return _query; }
    QList<LanguageRow*> rows() const;
    // The "not found" view, while shown.
    QWidget* notFound() const { return _notFound; }

protected:
    QWidget* build() override;

private:
    void fillList();
    // Saves the language; one the disk refuses is shown here.
    QCoro::Task<void> _choose(std::string code);

    QString _query;
    // The saved language code the screen was last built in.
    std::string _shownLocale;
    ProviderSubscription _localeWatch;
    QPointer<QWidget> _listArea;
    QPointer<QWidget> _list;
    QPointer<QWidget> _notFound;
};

}  // namespace tovra
