#pragma once
// DataAsset: an asset whose source file is the JSON text of its reflected fields. Subclasses only
// describe their fields and attach a DeclaredAssetImporter to their type, so the asset database can
// import and create them by extension:
//
//   QF_REFLECT(PhysicsMaterial)
//   {
//       static DeclaredAssetImporter importer(&PhysicsMaterial::StaticType, &CreatePhysicsMaterial,
//                                             "Physics/Physics Material", ".physmat", "New Physics Material.physmat");
//       type.Creatable();
//       DeclaredAssetImporter::AttachToType(type, importer);
//       QF_FIELD(friction);
//   }
//   ...module start-up: RegisterDeclaredImporter(PhysicsMaterial::StaticType(), owner);

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Reflect.h>

#include <string>
#include <string_view>

namespace Quillfern
{
class DataAsset : public Asset
{
    QF_REFLECTED(DataAsset, Asset)
public:
    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;
};

class DeclaredAssetImporter final : public IAssetImporter
{
public:
    using TypeGetterFunction = const TypeInfo* (*)();
    using CreateFunction = Asset* (*)();

    DeclaredAssetImporter(TypeGetterFunction typeGetter, CreateFunction create, std::string_view menuPath,
                          std::string_view extension, std::string_view defaultFileName)
        : TypeGetter(typeGetter), Create(create), MenuPath(menuPath), Extension(extension), DefaultFileName(defaultFileName)
    {
    }

    // Adds the DeclaredImporter attribute (the importer's address) to the type being described.
    template <typename T> static void AttachToType(ReflectBuilder<T>& type, const DeclaredAssetImporter& importer)
    {
        type.TypeAttribute(Attr::DeclaredImporter(&importer));
    }

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return MenuPath; }
    std::string_view GetDefaultFileName() const override { return DefaultFileName; }
    Asset* CreateDraft() override;
    std::string_view GetExtension() const { return Extension; }

private:
    TypeGetterFunction TypeGetter;
    CreateFunction Create;
    std::string_view MenuPath;
    std::string_view Extension;
    std::string_view DefaultFileName;
};

// The importer a type declares through its DeclaredImporter attribute, or null.
DeclaredAssetImporter* DeclaredImporterOf(const TypeInfo* type);
// Registers the type's declared importer for its type and extension. False when the type is null or
// declares none, or when its type hash or extension already maps to another importer.
bool RegisterDeclaredImporter(const TypeInfo* type, uint64_t owner);

// The indented JSON text of the object's reflected fields; "null" for a null object or type.
void WriteJsonText(std::string& out, const void* object, const TypeInfo* type);
// Reads fields from JSON text whose root is an object; false otherwise, or when a field fails.
bool ReadJsonText(void* object, const TypeInfo* type, std::string_view text);
} // namespace Quillfern
