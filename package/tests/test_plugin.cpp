// A library with the six plug-in entries, for the builder's plug-in test. WITHOUT_RENDER leaves
// one out.
extern "C" {
__attribute__((visibility("default"))) int QueryDefaultSettings() { return 0; }
__attribute__((visibility("default"))) int FreePlugin() { return 0; }
__attribute__((visibility("default"))) int SetupPlugin() { return 0; }
__attribute__((visibility("default"))) int NotificationProcedure() { return 0; }
__attribute__((visibility("default"))) int UpdateScene() { return 0; }
#ifndef WITHOUT_RENDER
__attribute__((visibility("default"))) int RenderSceneOnScreen() { return 0; }
#endif
}
