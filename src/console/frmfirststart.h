#pragma once

#include <QDialog>

namespace vask {

// Asked at the first start on a data folder without a database: create an empty one, or one
// with the demo set, as vaskctl init-db [--demo] does.
class TfrmFirstStart : public QDialog
{
    Q_OBJECT
public:
    enum Choice { Cancel = QDialog::Rejected, EmptyDatabase = 2, DemoDatabase = 3 };

    TfrmFirstStart(const QString &dataFolder, QWidget *parent);
};

} // namespace vask
