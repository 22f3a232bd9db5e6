#pragma once
// The about box (template 100): "Version : " and the version text.
#include <QDialog>

#include "headless/command_line.h"
#include "ui/dialog_template.h"

namespace stowline {

class CAboutDlg : public QDialog {
  public:
    enum Id { kVersionTitle = 1092, kVersionText = 1093 };
    static constexpr const char* kVersion = kProgramVersion;

    explicit CAboutDlg(QWidget* parent = nullptr);
    bool OnInitDialog();
    QWidget* GetDlgItem(int id) const { return tpl_.Item(id); }

  private:
    DialogTemplate tpl_;
};

}  // namespace stowline
