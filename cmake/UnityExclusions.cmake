# Sources compiled on their own in unity builds: each repeats an internal name (anonymous namespace or
# static) that another source of its target also defines, opens a namespace with a file-scope `using
# namespace`, or includes system headers whose macros would reach the next sources of its batch (X11's
# through SDL_syswm.h). Renaming the clashing name lets a file leave this list.
set(qf_unity_alone
  QuillfernCore
    Core/Private/Screen.cpp
    Core/Private/Settings.cpp
    Core/Private/Asset/Artifacts/ArtifactFormat.cpp
    Core/Private/Events/EventBus.cpp
    Core/Private/Frame/Time.cpp
    Core/Private/Input/Input.cpp
    Core/Private/Input/InputActionMap.cpp
    Core/Private/Localization/StringTable.cpp
    Core/Private/Platform/Linux/Window/NativeHandles.cpp
    Core/Private/Scene/PrefabInstantiate.cpp
    Core/Private/Scene/PrefabMerge.cpp
    Core/Private/Scene/PrefabSave.cpp
    Core/Private/Scene/SceneDocument.cpp
    Core/Private/Serialization/TypeRegistry.cpp
    Core/Private/Scene/SceneObject.cpp
    Core/Private/Scene/SceneWriter.cpp
    Core/Private/UI/UISystem.cpp
  MathTests
    Core/Private/Math/Tests/AnimationCurveTests.cpp
    Core/Private/Math/Tests/GradientTests.cpp
  AssetTests
    Core/Private/Asset/Tests/ReimportTests.cpp
  SerializationTests
    Core/Private/Serialization/Tests/BinarySerializerTests.cpp
  SceneTests
    Core/Private/Scene/Tests/PrefabDiffTests.cpp
    Core/Private/Scene/Tests/PrefabMergeTests.cpp
    Core/Private/Scene/Tests/PrefabSaveTests.cpp
    Core/Private/Scene/Tests/PrefabTests.cpp
    Core/Private/Scene/Tests/SceneLoadingTests.cpp
    Core/Private/Scene/Tests/SceneWriterTests.cpp
)
set(qf_unity_target "")
foreach(item ${qf_unity_alone})
  if(NOT item MATCHES "\\.cpp$")
    set(qf_unity_target ${item})
  elseif(TARGET ${qf_unity_target})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/Source/${item} TARGET_DIRECTORY ${qf_unity_target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endforeach()
