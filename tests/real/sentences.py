"""The sentences the real-weights tests speak and transcribe: short ones as a
person dictates them, with numbers, names and punctuation, and one passage
of about two minutes for the long-audio path. Each short sentence is spoken
by every voice of VOICES; the passage by LONG_VOICE.

Changing a text or a voice makes prepare.py speak them anew and the
reference run anew (both are keyed by what they were made from).
"""

SHORT = [
    "The meeting with Priya Raman moves to Thursday at half past three.",
    "Please send 250 copies of the report to the office in Edinburgh.",
    "Doctor Okafor said the results would be ready in two weeks.",
    "We drove 43 miles north, then stopped for coffee in a small village.",
    "Is the train to Manchester on time, or is it running late again?",
    "Her grandmother was born in 1952 and still walks every morning.",
    "The recipe needs three eggs, two cups of flour and a pinch of salt.",
    "Marcus Chen won the chess tournament for the fourth year in a row.",
    "Turn left at the second light, and the museum is on your right.",
    "The invoice comes to 1,200 dollars, including tax and shipping.",
    "After the storm, volunteers cleared the roads before sunrise.",
    "Can you remind me to call Elena when I get home tonight?",
    "The library opens at nine and closes at six on weekdays.",
    "Forty percent of the students chose science over history this year.",
    "Captain Alvarez ordered the crew to lower the sails at once.",
    "I'd like a table for four near the window, if possible.",
    "The bridge is 2 miles long and took seven years to build.",
    "Sophie and Daniel are moving to Toronto in the spring.",
    "Don't forget: the deadline for the grant is March 15.",
    "The old clock in the hall strikes twelve times at midnight.",
]

LONG = (
    "Every autumn, the town of Harwick holds a small festival on the harbor wall. "
    "It began in 1987, when a fisherman named Tomas Reilly set up a table and sold smoked mackerel "
    "to anyone who walked past. The next year, his sister Margaret brought a kettle and a box of cups, "
    "and by the third year there were eleven stalls, a brass band and a queue that reached the church. "
    "Today the festival lasts three days and draws about 6,000 visitors, which is more than twice the "
    "number of people who live in the town. "
    "The first morning belongs to the boats. At seven o'clock the crews race from the lighthouse to the "
    "old pier and back, a course of roughly two miles, while the crowd shouts from the rocks. "
    "The winners receive a wooden oar with their names painted on the blade, and the losers buy the "
    "first round of tea. "
    "In the afternoon, children build rafts from barrels, rope and whatever their parents will lend them. "
    "Most of the rafts sink within a minute, and that, everyone agrees, is the best part. "
    "On the second day the market fills the square. You can buy honey, wool, hand-carved spoons, "
    "apple cake and books that nobody has opened for fifty years. "
    "A woman called Ruth Ambler has sold the same blue jam for thirty summers, and she still will not "
    "tell anyone what is in it. "
    "The last evening is quieter. People carry paper lanterns down to the water, light them one by one "
    "and set them on the tide. For a few minutes the whole bay glows, and then the lanterns drift out "
    "past the lighthouse and are gone. "
    "Visitors often ask why the festival has never grown into something larger, with a stage, a website "
    "and a sponsor. The answer is simple. The people of Harwick like it the way it is: a little "
    "crowded, a little cold, and finished before anyone gets tired of it."
)

# (voice name in the manifest, how it is spoken). Piper voices come from the
# rhasspy/piper-voices repository, espeak-ng from Debian.
PIPER_VOICES = {
    "en_US-ljspeech-medium": "en/en_US/ljspeech/medium/en_US-ljspeech-medium",
    "en_GB-cori-high": "en/en_GB/cori/high/en_GB-cori-high",
}
ESPEAK_VOICE = "espeak-ng"
VOICES = [*PIPER_VOICES, ESPEAK_VOICE]
LONG_VOICE = "en_US-ljspeech-medium"

# Short ids for the manifest's utterance ids.
VOICE_IDS = {"en_US-ljspeech-medium": "ljspeech", "en_GB-cori-high": "cori", "espeak-ng": "espeak"}
