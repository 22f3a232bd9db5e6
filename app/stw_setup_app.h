#pragma once
// The application object: checks that sockets can be made, runs the main
// window modally and ends when it closes.
namespace stowline {

class CStwSetupApp {
  public:
    // Returns the process exit code. Needs a QApplication.
    int Run();
    bool InitInstance();

  private:
    int exitCode_ = 0;
};

}  // namespace stowline
