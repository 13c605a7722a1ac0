// A stand-in for the modded game, started by the launcher exactly as the real one would be.
// It reports on standard output what it was given (never the ticket itself), writes one
// line to standard error and exits with the code asked for:
//   -Dstandin.exitCode=N     the exit code (default 0)
//   -Dstandin.stopFile=PATH  keep running until PATH exists (relative to the game folder)
//   -Dstandin.playSeconds=N  play for N seconds, one line a second, then end by itself
//   -Dstandin.join=true      connect to the --quickPlayMultiplayer address, send "hello" and
//                            the player's name on one line, and write the server's answer
// (On Windows, tests/support/windows/stand_in_java.cpp plays the same game.)
package zorvanel.standin;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

public final class Game {
  private static String after(String[] args, String flag) {
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals(flag)) return args[i + 1];
    }
    return "(none)";
  }

  private static String ticketState() throws Exception {
    String ticket = System.getProperty("zorv.ticket", "");
    String file = System.getProperty("zorv.ticketFile", "");
    if (ticket.isEmpty()) return "missing";
    if (file.isEmpty() || !Files.exists(Paths.get(file))) return "file missing";
    String stored = new String(Files.readAllBytes(Paths.get(file)), StandardCharsets.UTF_8);
    return stored.equals(ticket) ? "matches file" : "differs from file";
  }

  private static String joinServer(String address, String player) {
    int colon = address.lastIndexOf(':');
    if (colon < 0) return "server unreachable: no port in " + address;
    try (Socket socket = new Socket()) {
      socket.connect(new InetSocketAddress(address.substring(0, colon),
          Integer.parseInt(address.substring(colon + 1))), 20000);
      socket.setSoTimeout(20000);
      OutputStream out = socket.getOutputStream();
      out.write(("hello " + player + "\n").getBytes(StandardCharsets.UTF_8));
      out.flush();
      BufferedReader in = new BufferedReader(new InputStreamReader(socket.getInputStream(), StandardCharsets.UTF_8));
      String answer = in.readLine();
      return answer == null ? "server unreachable: no answer from " + address : "server says: " + answer;
    } catch (IOException | NumberFormatException e) {
      return "server unreachable: " + e;
    }
  }

  public static void main(String[] args) throws Exception {
    System.out.println("stand-in game in " + Paths.get("").toAbsolutePath());
    System.out.println("player " + after(args, "--username"));
    System.out.println("join " + after(args, "--quickPlayMultiplayer"));
    System.out.println("ticket " + ticketState());
    System.out.println("wrapped " + System.getenv().getOrDefault("STANDIN_WRAPPED", "no"));
    System.out.println("note " + System.getProperty("standin.note", "(none)"));
    if (Boolean.getBoolean("standin.join")) {
      System.out.println(joinServer(after(args, "--quickPlayMultiplayer"), after(args, "--username")));
    }
    System.err.println("stand-in warning line");
    System.out.flush();

    int seconds = Integer.getInteger("standin.playSeconds", 0);
    if (seconds > 0) {
      System.out.println("stand-in game plays for " + seconds + " s, then ends by itself");
      System.out.flush();
      for (int i = 1; i <= seconds; i++) {
        Thread.sleep(1000);
        System.out.println("playing: " + i + " of " + seconds + " s");
        System.out.flush();
      }
    }
    String stop = System.getProperty("standin.stopFile");
    if (stop != null) {
      Path stopFile = Paths.get(stop);
      // A guard only: the test creates the file long before.
      for (int i = 0; i < 6000 && !Files.exists(stopFile); i++) Thread.sleep(20);
    }
    int code = Integer.getInteger("standin.exitCode", 0);
    System.out.println("stand-in game exits with " + code);
    System.out.flush();
    System.exit(code);
  }
}
