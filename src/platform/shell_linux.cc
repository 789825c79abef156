// The window on Linux: GTK 3 and WebKitGTK.
#include "platform/shell.h"

#include <pthread.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/platform.h"

namespace qm::platform {

namespace {

// The page lives at its own origin; nothing else may load in the view.
constexpr char kScheme[] = "quillmarsh";
constexpr char kOrigin[] = "quillmarsh://app";
// Must match the detail in the "script-message-with-reply-received::quillmarsh" signal that
// make_view connects; the handler is registered under this name.
constexpr char kHandler[] = "quillmarsh";
// The question box's longest texts, in characters.
constexpr long kLabelChars = 40;
// The question box's body is cut to this many characters, and its title and button texts to
// kLabelChars; bounded counts UTF-8 characters, not bytes.
constexpr long kMessageChars = 2000;

// ui/bridge.js, installed before any page script runs.
constexpr char kBridgeScript[] =
#include "bridge_js.inc"
    ;

// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// rather than throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The slash check keeps a longer host that merely starts with the origin from counting as ours.
bool is_own(std::string_view uri) {
  return starts_with(uri, kOrigin) && uri.size() > sizeof kOrigin - 1 &&
         uri[sizeof kOrigin - 1] == '/';
}

bool is_web_link(std::string_view uri) {
  std::string lower(uri.substr(0, 8));
  for (char& c : lower) c = g_ascii_tolower(c);
  return starts_with(lower, "http://") || starts_with(lower, "https://");
}

// The only way a link leaves the view: only http and https addresses reach xdg-open, which is
// started detached and never waited for.
void open_in_browser(const char* uri) {
  // Best effort: a link that cannot be opened leaves the page as it is.
  if (uri && is_web_link(uri)) (void)spawn_detached("xdg-open", {uri});
}

// A missing property or one that is not a string gives an empty string. The looked-up value is
// released either way, and the copied C string is freed after copying.
std::string property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

// bytes wraps the PageFile's own buffer without copying it, through g_bytes_new_static in run, so
// the WindowConfig must outlive serving; file points into config.files for the length and content
// type.
struct Served {
  GBytes* bytes;
  const PageFile* file;
};

}  // namespace

// Held through a shared_ptr so that work queued by emit and request_exit keeps it alive even if
// the Shell is gone by the time the main loop runs it.
struct Shell::Impl {
  CommandHandler handler;
  const WindowConfig* config = nullptr;
  // std::less<> lets serve look paths up by string_view without building a std::string.
  std::map<std::string, Served, std::less<>> files;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  JSCContext* js = nullptr;
  // Set by the first "painted" message, so on_painted is scheduled at most once.
  bool painted = false;

  // Drops the wrappers over the page's bytes and the context that reply values were made in; the
  // window and view belong to GTK.
  ~Impl() {
    for (auto& [path, served] : files) g_bytes_unref(served.bytes);
    if (js) g_object_unref(js);
  }
};

namespace {

using Impl = Shell::Impl;

// Runs fn on the main loop's thread; from any thread.
void on_main(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT) {
  // A heap copy, because the queued source outlives this call. The destroy notify deletes it after
  // it has run, or if the source is dropped unrun.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, priority,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run only: the source is removed after the first call.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- page serving ----

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only requests for our own origin are looked up, and only by exact path (for example
  // "/index.html"); anything else takes the 404 branch.
  auto it = (uri && path && is_own(uri)) ? impl->files.find(std::string_view(path)) : impl->files.end();
  // An unknown file answers 404 with an empty body rather than leaving the request unfinished.
  if (it == impl->files.end()) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
    return;
  }
  const PageFile* file = it->second.file;
  // The stream reads straight from the served bytes, so each request shares the one buffer.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(it->second.bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  // The policy goes only with HTML documents, since it governs what a document may load and run.
  if (starts_with(file->content_type, "text/html"))
    soup_message_headers_append(headers, "Content-Security-Policy",
                                impl->config->content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the page's calls ----

// Reply values are made in a context of our own: the one the message came in
// may be gone by the time a task answers.
struct PendingReply {
  // Takes its own reference to the reply, given back in the destructor, so the reply survives
  // until the last shared holder lets go. context is the Impl's and is not owned here.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(c) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* context;

  // Consumes value: it is released once handed to the reply. Each reply is sent once per command
  // path.
  void send(JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Starts a window move from wherever the pointer is now, as if the primary button had been pressed
// there; the page asks for this when its drag area is pressed.
void drag(Impl* impl) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(impl->window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(impl->window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void toggle_maximized(Impl* impl) {
  if (gtk_window_is_maximized(impl->window))
    gtk_window_unmaximize(impl->window);
  else
    gtk_window_maximize(impl->window);
}

// Answers with the chosen folder as a string, or null when the dialog is cancelled or the name is
// not UTF-8.
void pick_folder(Impl* impl, const std::string& start, std::shared_ptr<PendingReply> pending) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Select Folder", impl->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // An install folder that does not exist yet opens at its nearest existing parent.
  if (!start.empty() && g_path_is_absolute(start.c_str())) {
    std::string dir = start;
    // Walks up until an existing folder is found: "/home/u/Games/New", with New missing, opens at
    // "/home/u/Games". dirname of "/" is "/", so the same check ends the loop there.
    while (!g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) {
      char* parent = g_path_get_dirname(dir.c_str());
      bool same = dir == parent;
      dir = parent;
      g_free(parent);
      if (same) break;
    }
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir.c_str());
  }
  // The reply rides on the signal as a heap shared_ptr; the closure's destroy notify deletes it
  // when the handler is dropped, which includes when the chooser is finalised.
  auto* holder = new std::shared_ptr<PendingReply>(std::move(pending));
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto& p = *static_cast<std::shared_ptr<PendingReply>*>(data);
        JSCValue* answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          // Settings hold UTF-8 only; a name that is not counts as no choice.
          char* utf8 = name ? g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr) : nullptr;
          if (utf8) answer = jsc_value_new_string(p->context, utf8);
          g_free(utf8);
          g_free(name);
        }
        // Every response other than accept, closing included, answers null so the page's call
        // always settles.
        p->send(answer ? answer : jsc_value_new_null(p->context));
        // Drops the reference made by gtk_file_chooser_native_new; finalising the chooser then
        // frees the holder through the destroy notify.
        g_object_unref(dialog);
      }),
      holder,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingReply>*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The page's texts are bounded here as well: the page is not trusted to have done it.
std::string bounded(const std::string& text, long chars) {
  // Text that is not valid UTF-8 is dropped entirely, so a title becomes empty and a button label
  // takes its fallback.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
  // Counted in characters, so a 45-character title is cut to its first 40, and a multi-byte letter
  // is never split.
  if (g_utf8_strlen(text.c_str(), -1) <= chars) return text;
  char* cut = g_utf8_substring(text.c_str(), 0, chars);
  std::string out = cut;
  g_free(cut);
  return out;
}

// A label's own underscores are shown as they are; its first letter is the
// key that chooses it with Alt.
std::string button_label(const std::string& text, const char* fallback) {
  // For example "Save_as" becomes "_Save__as": the leading underscore makes S the mnemonic and the
  // doubled one shows as a literal underscore. Walking bytes is sound here, because '_' never
  // occurs inside a multi-byte UTF-8 sequence.
  std::string label = bounded(text, kLabelChars);
  if (label.empty()) label = fallback;
  std::string out = "_";
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

struct Question {
  std::string message, title, yes, no;
};

// Answers true only for the Yes button; No, Escape and closing the box all answer false. No is
// added first, so it is placed before Yes.
void ask(Impl* impl, const Question& q, std::shared_ptr<PendingReply> pending) {
  GtkWidget* dialog = gtk_message_dialog_new(
      impl->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", bounded(q.message, kMessageChars).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), bounded(q.title, kLabelChars).c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), button_label(q.no, "No").c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), button_label(q.yes, "Yes").c_str(), GTK_RESPONSE_YES);
  // GTK 3 message boxes show no icon of their kind unless given one.
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(icon);
  auto* holder = new std::shared_ptr<PendingReply>(std::move(pending));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto& p = *static_cast<std::shared_ptr<PendingReply>*>(data);
        p->send(jsc_value_new_boolean(p->context, response == GTK_RESPONSE_YES));
        // The box is destroyed once answered; the holder is freed with the signal handler when the
        // widget goes.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      holder,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingReply>*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

void invoke(Impl* impl, const std::string& command, const std::string& args,
            std::shared_ptr<PendingReply> pending) {
  // The page's bridge reads the first character as the outcome: "0" for an error, "1" for a
  // result, and the rest as the text.
  if (!impl->handler) {
    pending->send(jsc_value_new_string(pending->context, "0no command handler"));
    return;
  }
  // The answer may come from a worker thread; the reply is only touched on the main one.
  impl->handler(command, args, [pending](bool ok, std::string text) mutable {
    // The Answer may be called on a worker thread, so only this copy of the envelope crosses
    // threads; the reply itself is sent on the main loop.
    on_main([pending = std::move(pending), envelope = (ok ? "1" : "0") + text] {
      pending->send(jsc_value_new_string(pending->context, envelope.c_str()));
    });
  });
}

// What the page has drawn reaches the window at its next frames; the
// launcher is told once those have gone by.
void after_frames(Impl* impl, int frames) {
  // Lives on the heap for as long as the tick callback does; its destroy notify deletes it once
  // the callback is removed.
  struct Wait {
    Impl* impl;
    int frames;
  };
  gtk_widget_add_tick_callback(
      GTK_WIDGET(impl->view),
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        // With frames = 2, the first tick brings the count to 1 and waits, and the second brings
        // it to 0 and calls on_painted.
        if (--wait->frames > 0) return G_SOURCE_CONTINUE;
        wait->impl->config->on_painted();
        return G_SOURCE_REMOVE;
      },
      new Wait{impl, frames}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // Messages are accepted only while the view shows our own origin, and only as objects; anything
  // else is refused without reaching a handler.
  const char* page = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  if (!page || !is_own(page) || !jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  // Made on first use: one made before the web view existed kept the page from loading.
  if (!impl->js) impl->js = jsc_context_new();
  // Shared so that a dialog's response or a handler's later answer can own the reply after this
  // callback returns.
  auto pending = std::make_shared<PendingReply>(reply, impl->js);
  std::string op = property(message, "op");
  if (op == "invoke") {
    invoke(impl, property(message, "command"), property(message, "args"), std::move(pending));
    return TRUE;
  }
  if (op == "pick-folder") {
    pick_folder(impl, property(message, "path"), std::move(pending));
    return TRUE;
  }
  if (op == "ask") {
    Question q{property(message, "message"), property(message, "title"), property(message, "yes"),
               property(message, "no")};
    ask(impl, q, std::move(pending));
    return TRUE;
  }
  if (op == "minimize") {
    gtk_window_iconify(impl->window);
  } else if (op == "close") {
    gtk_window_close(impl->window);
  } else if (op == "drag") {
    drag(impl);
  } else if (op == "toggle-maximize") {
    toggle_maximized(impl);
  } else if (op == "painted") {
    // painted is set even without a callback, so a later "painted" never schedules one.
    if (!impl->painted && impl->config->on_painted) after_frames(impl, 2);
    impl->painted = true;
  } else if (op == "open-url") {
    std::string url = property(message, "url");
    open_in_browser(url.c_str());
  }
  // Ops with no answer of their own, unknown ops included, are answered with undefined straight
  // away so the page's promise settles.
  pending->send(jsc_value_new_undefined(pending->context));
  return TRUE;
}

// ---- navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Response decisions and any other kinds are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Navigation within our own origin proceeds. A new-window request is always refused, even for
  // our origin, and its address goes to the browser if it is an http or https link.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  open_in_browser(uri);
  return TRUE;
}

// window.open does not pass through the policy decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // Returning null creates no view, so the page never gets a second window.
  open_in_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

// ---- window ----

WebKitWebContext* make_context(Impl* impl) {
  const WindowConfig& c = *impl->config;
  WebKitWebsiteDataManager* data;
  // With no data folder, local storage lives in memory and is lost on exit; otherwise it goes
  // under data_dir/data, with the cache under data_dir/cache.
  if (c.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    data = webkit_website_data_manager_new(
        "base-data-directory", (c.data_dir / "data").c_str(),
        "base-cache-directory", (c.data_dir / "cache").c_str(), nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Every quillmarsh: request is answered by serve from the in-memory files, and impl is passed
  // along to it.
  webkit_web_context_register_uri_scheme(context, kScheme, serve, impl, nullptr);
  // Marked secure so the page counts as a secure context, as an https page would.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);
  return context;
}

WebKitWebView* make_view(Impl* impl) {
  WebKitWebContext* context = make_context(impl);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is injected at document start into the top frame, and only for pages at our origin.
  const char* allow[] = {"quillmarsh://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The null world name registers the handler in the page's default script world, where the bridge
  // script runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quillmarsh", G_CALLBACK(on_message),
                   impl);

  WebKitSettings* settings = webkit_settings_new();
  // No inspector, no scripted pop-ups and no clipboard access from script; local storage is turned
  // on for the page's saved state.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            nullptr));
  // The view now holds its own references, so ours are dropped here.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  const uint8_t* bg = impl->config->background;
  // Converts the 0–255 bytes to GDK's 0–1 scale: {32, 32, 32} becomes 0.125 each, fully opaque.
  GdkRGBA color = {bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &color);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
  g_signal_connect(view, "create", G_CALLBACK(on_create), impl);
  return view;
}

void style_window(Impl* impl) {
  const uint8_t* bg = impl->config->background;
  // Scoped to the launcher window: the dialogs keep the theme's own look.
  // Without a compositor GTK draws a solid frame for the resize edges; keep it dark.
  char css[320];
  g_snprintf(css, sizeof css,
             "window.quillmarsh-main { background-color: rgb(%u,%u,%u); }"
             "window.quillmarsh-main.solid-csd decoration { border-color: rgb(%u,%u,%u);"
             " box-shadow: inset 0 0 0 8px rgb(%u,%u,%u); }",
             bg[0], bg[1], bg[2], bg[0], bg[1], bg[2], bg[0], bg[1], bg[2]);
  // The provider applies screen-wide, but every rule selects the quillmarsh-main class, so only
  // this window is affected.
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(impl->window)),
                                            GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(impl->window)),
                              "quillmarsh-main");
}

void activate(GtkApplication* app, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const WindowConfig& c = *impl->config;
  impl->window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(impl->window, c.title.c_str());
  gtk_window_set_default_size(impl->window, c.width, c.height);
  gtk_window_set_position(impl->window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(impl->window, TRUE);
  // An empty title bar that never shows: no system frame, but the client-side
  // decoration keeps its resize edges and shadow.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // Keeps gtk_widget_show_all in activate from showing the bar, so the window stays frameless.
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_window_set_titlebar(impl->window, bar);
  style_window(impl);

  impl->view = make_view(impl);
  // On the view, not the window: the window's hints would count the frame.
  gtk_widget_set_size_request(GTK_WIDGET(impl->view), c.min_width, c.min_height);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  // Clears the pointers on destroy so that later emit calls, queued exits and page messages find
  // no window or view and do nothing with it.
  g_signal_connect(impl->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     static_cast<Impl*>(d)->view = nullptr;
                     static_cast<Impl*>(d)->window = nullptr;
                   }),
                   impl);
  std::string first = std::string(kOrigin) + c.first_page;
  webkit_web_view_load_uri(impl->view, first.c_str());
  gtk_widget_show_all(GTK_WIDGET(impl->window));
  gtk_window_present(impl->window);
  gtk_widget_grab_focus(GTK_WIDGET(impl->view));
}

// From the program's own images, so the window has its icon without an
// installed one; the desktop's icon of that name otherwise.
void set_icons(const WindowConfig& c) {
  GList* list = nullptr;
  for (const std::string& png : c.icons) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) break;
    bool wrote = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                         png.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* image = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (image) list = g_list_append(list, g_object_ref(image));
    g_object_unref(loader);
  }
  if (list)
    gtk_window_set_default_icon_list(list);
  else
    gtk_window_set_default_icon_name(c.app_id.c_str());
  // GTK keeps its own references, so our list and its references are freed here.
  g_list_free_full(list, g_object_unref);
}

// Only lowercase letters, digits and "-" are allowed, because emit pastes the name inside a
// JavaScript string literal.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char ch : name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  return true;
}

}  // namespace

Shell::Shell() : impl_(std::make_shared<Impl>()) {}

Shell::~Shell() = default;

void Shell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

int Shell::run(const WindowConfig& config) {
  Impl* impl = impl_.get();
  impl->config = &config;
  // Keyed by request path. The GBytes point into config.files, so config must stay unchanged until
  // run returns.
  for (const PageFile& f : config.files)
    impl->files[f.path] = Served{g_bytes_new_static(f.bytes.data(), f.bytes.size()), &f};
  // Before GTK starts, so the window's class matches the desktop entry.
  g_set_prgname(config.app_id.c_str());
  // Fails when no display can be opened; the message then names DISPLAY if it is set.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "error while running Quillmarsh launcher: cannot open display%s%s\n",
                 display && *display ? " " : "", display ? display : "");
    return 1;
  }
  set_icons(config);
  // The launcher's question boxes follow its dark screen.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // No single-instance guard: a second start opens its own window.
  impl->app = gtk_application_new(config.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(impl->app, "activate", G_CALLBACK(activate), impl);
  // Blocks in GTK's main loop until the application quits, either when its last window closes or
  // through request_exit.
  int status = g_application_run(G_APPLICATION(impl->app), 0, nullptr);
  g_object_unref(impl->app);
  impl->app = nullptr;
  // The window and view are gone with the application, so anything queued afterwards must not
  // reach them.
  impl->window = nullptr;
  impl->view = nullptr;
  return status;
}

void Shell::emit(const std::string& event, const std::string& payload_json) {
  if (!valid_event_name(event)) throw std::invalid_argument("bad event name " + event);
  // payload_json is inserted as it stands, so it must be a complete JSON value such as "{}" or
  // "null".
  std::string script = "window.__quillmarshEmit(\"" + event + "\"," + payload_json + ");";
  // The lambda holds its own copy of impl_, so the Impl stays alive until the queued script has
  // run or been dropped.
  on_main([impl = impl_, script = std::move(script)] {
    if (!impl->view) return;
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void Shell::request_exit() {
  // Lower than the answers' priority, so an answer given before this call reaches the page first.
  on_main(
      [impl = impl_] {
        // Destroying the window first lets its destroy handler clear the pointers; quitting then
        // ends g_application_run in run.
        if (impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
        if (impl->app) g_application_quit(G_APPLICATION(impl->app));
      },
      G_PRIORITY_LOW);
}

// fn is passed by address to the new thread; it stays alive because this call joins before
// returning.
bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // If the size is refused or the thread cannot start, fn never runs and the result is false.
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
            pthread_create(
                &thread, &attr,
                [](void* data) -> void* {
                  (*static_cast<const std::function<void()>*>(data))();
                  return nullptr;
                },
                const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace qm::platform
