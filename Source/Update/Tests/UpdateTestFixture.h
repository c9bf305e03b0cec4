#pragma once
// A test's install folder and release folder, removed afterwards, with helpers to verify manifests and
// lay files down as an installed release.
#include "UpdateTestRelease.h"

#include "OS/OSSeams.h"
#include "Update/StagedUpdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

class UpdateFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = UpdateTest::MakeTempFolder();
        Install = Root + "/install";
        Releases = Root + "/releases";
        std::filesystem::create_directories(Install);
    }
    void TearDown() override
    {
        OS::Seams::SetRename(nullptr);
        OS::Seams::SetSleep(nullptr);
        OS::Seams::SetWrite(nullptr);
        std::filesystem::remove_all(Root);
    }
    std::string InstallPath(const std::string& relative) const { return Install + "/" + relative; }

    // The verified manifest of a release, kept alive by the fixture.
    const UpdateManifest& Manifest(const UpdateTest::Release& release)
    {
        auto manifest = std::make_unique<UpdateManifest>();
        EXPECT_TRUE(ManifestReader::Verify(UpdateTest::ManifestText(release), UpdateTest::PublicKey(), *manifest));
        Kept.push_back(std::move(manifest));
        return *Kept.back();
    }
    // The release's files and version.txt, as a finished install leaves them.
    const UpdateManifest& LayDown(const UpdateTest::Release& release)
    {
        for (const auto& [path, contents] : release.files)
            UpdateTest::WriteFile(InstallPath(path), contents);
        const UpdateManifest& manifest = Manifest(release);
        UpdateTest::WriteFile(InstallPath("version.txt"), manifest.signedText);
        return manifest;
    }
    // Unpacks every planned download from the release's chunks.
    void Fetch(StagedUpdate& update, const UpdateTest::Release& release)
    {
        UpdateTest::WriteRelease(Releases, release);
        for (const UpdateChunk& chunk : update.downloads)
        {
            const std::string packed = UpdateTest::ReadFile(Releases + "/chunks/" + chunk.sha256);
            std::string error;
            EXPECT_TRUE(update.UnpackChunk(chunk, AsBytes(packed), error)) << error;
        }
    }

    std::string Root;
    std::string Install;
    std::string Releases;
    std::vector<std::unique_ptr<UpdateManifest>> Kept;
};
