#include "app/MainWindow.h"

#include "model/Constants.h"

MainWindow::MainWindow()
    : juce::DocumentWindow (productName, juce::Colour (Theme::windowBackground), juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    centreWithSize (1088, 657);
    setVisible (true);
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
