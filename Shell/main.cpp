// The app's entry: one application, its delegate, the event loop.
#include <shell/appdelegate.h>

#include <QApplication>

int main(int argc, char** argv)
{
    return HFXAppDelegate::runApplication(argc, argv);
}
