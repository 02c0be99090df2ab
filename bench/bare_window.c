// The smallest WebKitGTK window that shows one address: the engine with no shell around it.
// The benchmarks start it beside the program to see what the program adds on top of the engine.
//
//   bare_window URL DATA_DIR [--cache-model viewer|browser] [--title TEXT] [--html FILE]
//               [--size WxH] [--min-size WxH] [--user-agent TEXT] [--program-settings yes]
//               [--spelling LANGUAGE]
// With --html the window shows that file's text as a page made from HTML text (no address), as the program's
// own pages are shown. With --program-settings the engine runs with the settings the program gives it (media
// streams and WebRTC on, for calls), so that a comparison measures the program's own code; the renderer choice
// is the environment's (WEBKIT_DISABLE_DMABUF_RENDERER), which the benchmarks set as the program would. With
// --spelling the engine checks spelling in that language from the moment the first page has loaded, as the
// program does (the dictionary is loaded then).
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* spelling = NULL;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    if (event != WEBKIT_LOAD_FINISHED || !spelling) return;
    const gchar* languages[] = {spelling, NULL};
    webkit_web_context_set_spell_checking_languages(WEBKIT_WEB_CONTEXT(data), languages);
    webkit_web_context_set_spell_checking_enabled(WEBKIT_WEB_CONTEXT(data), TRUE);
    spelling = NULL;  // once
}

int main(int argc, char** argv) {
    if (argc < 3) {
        g_printerr("usage: %s URL DATA_DIR [--cache-model viewer|browser] [--title TEXT]\n", argv[0]);
        return 2;
    }
    const char* url = argv[1];
    const char* data_dir = argv[2];
    const char* cache_model = NULL;
    const char* title = "Bare engine";
    const char* html_file = NULL;
    const char* min_size = NULL;  // "WxH"
    const char* user_agent = NULL;
    int program_settings = 0;
    int width = 1360, height = 860;  // the program's window
    for (int i = 3; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--cache-model") == 0) cache_model = argv[i + 1];
        if (strcmp(argv[i], "--title") == 0) title = argv[i + 1];
        if (strcmp(argv[i], "--html") == 0) html_file = argv[i + 1];
        if (strcmp(argv[i], "--min-size") == 0) min_size = argv[i + 1];
        if (strcmp(argv[i], "--user-agent") == 0) user_agent = argv[i + 1];
        if (strcmp(argv[i], "--program-settings") == 0) program_settings = strcmp(argv[i + 1], "yes") == 0;
        if (strcmp(argv[i], "--size") == 0) sscanf(argv[i + 1], "%dx%d", &width, &height);
        if (strcmp(argv[i], "--spelling") == 0) spelling = argv[i + 1];
    }

    gtk_init(&argc, &argv);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", data_dir, NULL);
    gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", NULL);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    if (cache_model && strcmp(cache_model, "viewer") == 0)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (cache_model && strcmp(cache_model, "browser") == 0)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

    WebKitSettings* settings = webkit_settings_new();
    if (user_agent) webkit_settings_set_user_agent(settings, user_agent);
    if (program_settings) {
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_webrtc(settings, TRUE);
    }
    GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GdkGeometry hints = {0};
    if (min_size && sscanf(min_size, "%dx%d", &hints.min_width, &hints.min_height) == 2)
        gtk_window_set_geometry_hints(GTK_WINDOW(window), NULL, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), context);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gchar* html = NULL;
    if (html_file && g_file_get_contents(html_file, &html, NULL, NULL)) {
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, NULL);
        g_free(html);
    } else {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
