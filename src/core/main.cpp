/*
 * Windows entry point; ProcessMain does all the work and its result becomes the exit code.
 */
#include "core/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return app::ProcessMain(instance);
}
