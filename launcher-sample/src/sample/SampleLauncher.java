package sample;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;

/**
 * Stands in for the real game launcher: reports how it was started.
 *
 * With SAMPLE_LAUNCHER_REPORT set it writes the report to that file (whole:
 * written aside, then renamed) and exits;
 * otherwise, given a display, it shows the report in a small window so that a
 * person watching the demo sees the hand-over happen.
 */
public final class SampleLauncher {
  private static final String[] ENV_SHOWN = {
    "__GL_THREADED_OPTIMIZATIONS", "__NV_DISABLE_EXPLICIT_SYNC", "WEBKIT_DISABLE_DMABUF_RENDERER",
    "WEBKIT_DISABLE_COMPOSITING_MODE", "VALDRENHOF_FILE", "XDG_DATA_HOME", "HOME", "LANG", "LC_ALL"
  };

  public static void main(String[] args) throws IOException {
    List<String> lines = new ArrayList<>();
    lines.add("java.version=" + System.getProperty("java.version"));
    lines.add("java.home=" + System.getProperty("java.home"));
    lines.add("launcher.noJavaCheck=" + System.getProperty("launcher.noJavaCheck"));
    lines.add("jar=" + System.getProperty("java.class.path"));
    ProcessHandle.current().info().arguments().ifPresent(all -> {
      for (String a : all) lines.add("cmdline=" + a);
    });
    for (String a : args) lines.add("arg=" + a);
    for (String name : ENV_SHOWN) {
      String value = System.getenv(name);
      lines.add("env." + name + "=" + (value == null ? "<unset>" : value));
    }

    String report = System.getenv("SAMPLE_LAUNCHER_REPORT");
    if (report != null && !report.isEmpty()) {
      // Whole or not at all: whoever waits for the report may read it as
      // soon as it appears.
      Path target = Path.of(report);
      Path aside = target.resolveSibling(target.getFileName() + "." + ProcessHandle.current().pid());
      Files.write(aside, lines, StandardCharsets.UTF_8);
      Files.move(aside, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
      return;
    }
    if (System.getenv("DISPLAY") == null || java.awt.GraphicsEnvironment.isHeadless()) {
      lines.forEach(System.out::println);
      return;
    }
    showWindow(String.join("\n", lines));
  }

  private static void showWindow(String text) {
    javax.swing.SwingUtilities.invokeLater(() -> {
      javax.swing.JFrame frame = new javax.swing.JFrame("Sample launcher");
      javax.swing.JTextArea area = new javax.swing.JTextArea(text, 14, 60);
      area.setEditable(false);
      frame.add(new javax.swing.JScrollPane(area));
      frame.setDefaultCloseOperation(javax.swing.WindowConstants.EXIT_ON_CLOSE);
      frame.pack();
      frame.setLocationRelativeTo(null);
      frame.setVisible(true);
    });
  }
}
