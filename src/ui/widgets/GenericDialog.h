// A modal message with a row of buttons, answering which one was pressed:
// the settings dialog's "Validation Error" question, for one. Main (user
// interface) thread only.
#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>

class QLabel;

namespace corvanta {

class TButtonList;

class TGenericDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the message modally and returns the index of the pressed button;
  // closing the window any other way (Escape) gives 0. Logs the message
  // before and the answer after, at debug level.
  static int ShowDialog(const QString& captionText, const QString& title, int minFormWidth,
                        const QStringList& buttonTexts, QWidget* parent = nullptr);

  // The window, sized for its text and buttons: inner width the largest of
  // ScalePixels(minFormWidth), the buttons' required width and the text's
  // width plus margins (text without CR LF wraps to the window's width);
  // inner height three margins, the text and the buttons.
  TGenericDialog(const QString& captionText, const QString& title, int minFormWidth,
                 const QStringList& buttonTexts, QWidget* parent = nullptr);
  ~TGenericDialog() override;

  QLabel* Label() const { return FLabel; }
  const TButtonList& ButtonList() const { return *FButtonList; }

 private:
  void SizeToContent(int minFormWidth);

  QLabel* FLabel;
  std::unique_ptr<TButtonList> FButtonList;
};

}  // namespace corvanta
