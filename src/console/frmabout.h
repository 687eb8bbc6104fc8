/*
 * Declares the modal About dialog with logo, version and build label.
 */
#pragma once

#include <QDialog>

namespace vask {


class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget *parent);
};


} // namespace vask
