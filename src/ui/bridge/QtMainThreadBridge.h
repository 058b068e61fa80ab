// The one place where the core meets Qt's event loop: while a bridge exists,
// work that any thread queues for the main thread (QueueForMainThread) wakes
// Qt's loop with a posted event, and the loop runs that work on the GUI
// thread. The controller's events reach the window only this way.
//
//   QApplication application(argc, argv);
//   TQtMainThreadBridge bridge;       // before any component is built
//   ... the main window, application.exec(), the window destroyed ...
//   // the bridge goes last, after every component has stopped
//
// Create and destroy it on the GUI thread (the process's initial thread),
// with a QApplication in place, and have at most one at a time.
#pragma once

#include <QObject>
#include <memory>

namespace corvanta {

class TQtMainThreadBridge : public QObject {
 public:
  TQtMainThreadBridge();
  // Removes the wake hook; work still queued is left for whoever runs the
  // queue next (nothing is run from here).
  ~TQtMainThreadBridge() override;
  TQtMainThreadBridge(const TQtMainThreadBridge&) = delete;
  TQtMainThreadBridge& operator=(const TQtMainThreadBridge&) = delete;

  // How many wake events have been posted so far: a burst of queued work
  // posts one, not one per item.
  int WakesPosted() const;

 protected:
  bool event(QEvent* event) override;

 private:
  // Shared with the wake hook, which a worker may still be calling while
  // the bridge is destroyed.
  struct TWakeState;
  std::shared_ptr<TWakeState> FWake;
};

}  // namespace corvanta
