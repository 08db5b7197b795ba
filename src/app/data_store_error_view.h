#pragma once
// The window content when the store on disk could not be opened: what happened, and Quit.

#include <QWidget>

namespace velumbra {

class DataStoreErrorView : public QWidget {
    Q_OBJECT
public:
    explicit DataStoreErrorView(const QString& error, QWidget* parent = nullptr);
};

}  // namespace velumbra
