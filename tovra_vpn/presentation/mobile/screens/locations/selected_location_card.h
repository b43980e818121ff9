#pragma once

#include "entities/vless_static.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace tovra {

// The card of the server in use.
class SelectedLocationCard : public QWidget {
public:
    explicit SelectedLocationCard(const VlessStatic& server);
    const QString& title() const { return _title; }
    // At the end, 15 px from the edge.
    void addButton(QWidget* button);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _flag;
    std::optional<QString> _label;
    QString _title;
};

}  // namespace tovra
