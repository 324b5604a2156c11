/*
 * Expands to the program's entry point, which runs TenvoraApplication under JUCE.
 */
#include "app/TenvoraApplication.h"

START_JUCE_APPLICATION (TenvoraApplication)
