#pragma once

#include <QDialog>

namespace vask {

struct ConsoleServices;

class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget *parent);
};

// Shows the console's about box.
void openAbout(ConsoleServices &s);

} // namespace vask
