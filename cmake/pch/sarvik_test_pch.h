// The program's common headers plus the test framework; compiled once per build.
#pragma once

#include "sarvik_pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
