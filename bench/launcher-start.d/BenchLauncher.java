package bench;

import java.awt.BorderLayout;
import java.awt.EventQueue;
import java.awt.Graphics;
import java.io.IOException;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.time.Duration;
import java.time.LocalDate;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import javax.swing.JButton;
import javax.swing.JComboBox;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JProgressBar;
import javax.swing.JScrollPane;
import javax.swing.JTabbedPane;
import javax.swing.JTable;
import javax.swing.JTextArea;
import javax.swing.JTree;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;
import javax.swing.table.DefaultTableModel;
import javax.swing.tree.DefaultMutableTreeNode;

/**
 * What a game launcher does before the player sees it: a window with tabs
 * (servers in a table, mods in a tree, news, settings), an HTTP client made
 * ready for the news, a thread pool, dates formatted. When its window has
 * painted for the first time it writes the wall-clock time of that paint, in
 * nanoseconds, to the file BENCH_PAINTED names (whole: written aside, then
 * renamed) and exits.
 */
public final class BenchLauncher {
  private static volatile boolean painted;

  public static void main(String[] args) throws Exception {
    ExecutorService pool = Executors.newFixedThreadPool(2);
    CompletableFuture<HttpClient> http = CompletableFuture.supplyAsync(() -> HttpClient.newBuilder()
        .connectTimeout(Duration.ofSeconds(5)).executor(pool).build(), pool);
    CompletableFuture<String> today = CompletableFuture.supplyAsync(
        () -> ZonedDateTime.now().format(DateTimeFormatter.RFC_1123_DATE_TIME), pool);
    HttpRequest news = HttpRequest.newBuilder(URI.create("https://news.invalid/launcher.json"))
        .timeout(Duration.ofSeconds(5)).GET().build();
    String stamp = today.get();
    http.get();
    SwingUtilities.invokeLater(() -> show(stamp, news.uri().toString()));
  }

  private static void show(String stamp, String newsAddress) {
    JFrame frame = new JFrame("Launcher");
    JTabbedPane tabs = new JTabbedPane();

    String[] columns = {"Server", "Version", "Players", "Ping"};
    DefaultTableModel servers = new DefaultTableModel(columns, 0);
    for (int i = 1; i <= 40; ++i) {
      servers.addRow(new Object[] {"Server " + i, "1." + (i % 21), i * 7 % 100, (i * 13) % 90 + 10});
    }
    JTable table = new JTable(servers);
    table.setAutoCreateRowSorter(true);
    tabs.addTab("Servers", new JScrollPane(table));

    DefaultMutableTreeNode mods = new DefaultMutableTreeNode("Mods");
    for (int i = 1; i <= 8; ++i) {
      DefaultMutableTreeNode pack = new DefaultMutableTreeNode("Pack " + i);
      for (int j = 1; j <= 6; ++j) pack.add(new DefaultMutableTreeNode("mod-" + i + "-" + j + ".jar"));
      mods.add(pack);
    }
    JTree tree = new JTree(mods);
    tree.expandRow(0);
    tabs.addTab("Mods", new JScrollPane(tree));

    JTextArea newsText = new JTextArea("News from " + newsAddress + "\nas of " + stamp
        + "\nreleased " + LocalDate.now().minusDays(3), 8, 40);
    newsText.setEditable(false);
    tabs.addTab("News", new JScrollPane(newsText));

    JPanel settings = new JPanel();
    settings.add(new JLabel("Memory"));
    settings.add(new JComboBox<>(new String[] {"2 GB", "4 GB", "8 GB"}));
    tabs.addTab("Settings", settings);

    JPanel bottom = new JPanel(new BorderLayout()) {
      @Override
      protected void paintComponent(Graphics g) {
        super.paintComponent(g);
        if (!painted) {
          painted = true;
          EventQueue.invokeLater(BenchLauncher::report);
        }
      }
    };
    JProgressBar progress = new JProgressBar(0, 100);
    progress.setValue(42);
    bottom.add(progress, BorderLayout.CENTER);
    bottom.add(new JButton("Play"), BorderLayout.EAST);

    frame.getContentPane().add(tabs, BorderLayout.CENTER);
    frame.getContentPane().add(bottom, BorderLayout.SOUTH);
    frame.setDefaultCloseOperation(WindowConstants.EXIT_ON_CLOSE);
    frame.setSize(720, 480);
    frame.setLocationRelativeTo(null);
    frame.setVisible(true);
  }

  private static void report() {
    java.time.Instant now = java.time.Instant.now();
    long nanos = now.getEpochSecond() * 1_000_000_000L + now.getNano();
    String target = System.getenv("BENCH_PAINTED");
    try {
      if (target != null && !target.isEmpty()) {
        Path path = Path.of(target);
        Path aside = path.resolveSibling(path.getFileName() + ".part");
        Files.writeString(aside, nanos + "\n", StandardCharsets.UTF_8);
        Files.move(aside, path, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
      }
    } catch (IOException e) {
      e.printStackTrace();
      System.exit(1);
    }
    System.exit(0);
  }
}
