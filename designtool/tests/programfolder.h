/*
 * Each test gets a fresh temporary folder: run starts the program with that folder as its working
 * directory, and read and write work on files in it by name.
 */
#pragma once
// designtool run in a scratch folder of its own, as the program tests use it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/program.h>
#include <testsupport/tempdir.h>

class ProgramFolder : public ::testing::Test {
protected:
    testsupport::Outcome run(std::vector<std::string> args) const {
        return testsupport::runProgram(DESIGNTOOL_PATH, args, dir_.string());
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }

    testsupport::TempDir temp_;
    // This member is initialised from temp_, so temp_ must stay declared above it and thus be
    // built first.
    std::filesystem::path dir_ = temp_.path();
};
