#pragma once
// qfanim play PACKAGE SCENE --frames N --dt S --print OBJECT. Returns the exit code, or -1 for a usage
// error.
namespace Quillfern
{
int AnimPlay(int argc, char** argv);
}
